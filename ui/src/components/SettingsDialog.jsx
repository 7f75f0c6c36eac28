import { formatVersion } from '../text/format.js';
import { CloseIcon, RetryIcon, ShieldIcon } from './Icon.jsx';

// The launcher's own version, set from the build's one record of it.
const LAUNCHER_VERSION = __NIMBRA_VERSION__;

const FILES_PHASES = new Set(['updating', 'ready', 'error']);

// `canChange`: whether the phase lets the player choose another folder (Change, with a report).
export function SettingsDialog({ phase, report, canChange, clientVersion, onClose, onChange, onOpen, onRepair, onCheck }) {
  const dir = report ? report.dir : undefined;
  // The client version is the patch list's text, of any length: the footer is cut to its line.
  const footer = `Client ${formatVersion(clientVersion)} \u00b7 Launcher v${LAUNCHER_VERSION}`;
  return (
    <>
      <div className="scrim" onClick={onClose} />
      <div className="modal fadein">
        <div className="mh">
          <h3>Settings</h3>
          <div className="c" onClick={onClose}>
            <CloseIcon size={14} />
          </div>
        </div>
        <div className="sr">
          <div className="l">Install folder</div>
          <div className="fld" title="The game is in this folder.">
            <span className="v mono" title={dir}>
              {report ? dir : '\u2014'}
            </span>
            {report && canChange && (
              <div className="b" onClick={onChange}>
                Change
              </div>
            )}
            {report && (
              <div className="b" onClick={onOpen}>
                Open
              </div>
            )}
          </div>
        </div>
        {FILES_PHASES.has(phase) && (
          <div className="sr">
            <div className="l">Files</div>
            <div className="inl">
              <div className="ghost" style={{ height: 34 }} onClick={onRepair}>
                <ShieldIcon size={12} />
                Repair files
              </div>
              <div className="ghost" style={{ height: 34 }} onClick={onCheck}>
                <RetryIcon size={12} />
                Check for updates
              </div>
            </div>
          </div>
        )}
        <div className="mf" title={footer}>
          {footer}
        </div>
      </div>
    </>
  );
}
