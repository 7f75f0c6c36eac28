// The page's root: the stage with its background, the title bar with the window controls, and
// the current game folder as the program reports it.
import { useEffect, useState } from 'react';
import { closeWindow, getFolderReport, minimizeWindow, pickGameFolder } from './api.js';

function Icon({ size, d }) {
  return (
    <svg width={size} height={size} viewBox="0 0 24 24" fill="none" stroke="currentColor"
      strokeWidth="1.8" strokeLinecap="round" strokeLinejoin="round">
      <path d={d} />
    </svg>
  );
}

export function LauncherRoot() {
  const [report, setReport] = useState(null);
  const [message, setMessage] = useState('');

  useEffect(() => {
    getFolderReport().then(setReport, (error) => setMessage(String(error)));
  }, []);

  const changeFolder = () => {
    if (!report) return;
    pickGameFolder(report.dir).then(
      (next) => next && setReport(next),
      (error) => setMessage(String(error)),
    );
  };

  return (
    <div className="win">
      <div className="art" />
      <div className="shade" />
      <div className="tb" data-drag-region>
        <div className="lg" data-drag-region>
          <i />
          NIMBRA
        </div>
        <div className="sp" data-drag-region />
        <button type="button" className="ib" title="Minimize" onClick={() => minimizeWindow()}>
          <Icon size={12} d="M5 12h14" />
        </button>
        <button type="button" className="ib x" title="Close" onClick={() => closeWindow()}>
          <Icon size={12} d="M6 6l12 12M18 6 6 18" />
        </button>
      </div>
      <div className="hero">
        <div className="eb">Quorin Online</div>
        <h1>NIMBRA</h1>
        <div className="fld">
          <span className="mono">{report ? report.dir : '…'}</span>
          <button type="button" className="b" onClick={changeFolder} disabled={!report}>
            Change
          </button>
        </div>
        {message && <p className="msg">{message}</p>}
      </div>
    </div>
  );
}
