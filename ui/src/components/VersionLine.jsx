import { formatVersion } from '../text/format.js';

// The version is the patch list's text, of any length: cut to the line, whole in the tooltip.
export function VersionLine({ clientVersion }) {
  const client = `Client ${formatVersion(clientVersion)}`;
  return (
    <div className="info fadein">
      <div className="ver">
        <span title={client}>{client}</span>
        <span className="ok">{'\u25cf Up to date'}</span>
      </div>
    </div>
  );
}
