import { formatVersion } from '../state/format.js';

export function VersionLine({ clientVersion }) {
  return (
    <div className="info fadein">
      <div className="ver">
        <span>{`Client ${formatVersion(clientVersion)}`}</span>
        <span className="ok">{'\u25cf Up to date'}</span>
      </div>
    </div>
  );
}
