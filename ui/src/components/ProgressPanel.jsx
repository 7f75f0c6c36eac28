import { progressCells } from '../text/progressCells.js';

export function ProgressPanel({ title, progress }) {
  const cells = progressCells(progress);
  return (
    <div className="info pr fadein">
      <div className="row">
        <b>{title}</b>
        <span className="n">{`${progress.percent}%`}</span>
      </div>
      <div className="track">
        <i style={{ width: `${progress.percent}%` }} />
      </div>
      <div className="sub">
        <span className="f" title={progress.file}>
          {progress.file}
        </span>
        <span>{cells.speed}</span>
        <span>{cells.amount}</span>
        <span>{cells.time}</span>
      </div>
    </div>
  );
}
