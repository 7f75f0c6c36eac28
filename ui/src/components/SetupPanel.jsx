// Where the game goes: the folder, Change, and the note line on the folder's state.
export function SetupPanel({ report, note, onChange }) {
  const dir = report ? report.dir : undefined;
  return (
    <div className="info pr setup fadein">
      <div className="row">
        <b>INSTALL LOCATION</b>
      </div>
      <div className="fld">
        <span className="v mono" title={dir}>
          {report ? dir : '\u2026'}
        </span>
        {report && (
          <div className="b" title="Choose another folder for the game" onClick={onChange}>
            Change
          </div>
        )}
      </div>
      <div className={note.noteClass}>
        <span className="t" title={note.noteText}>
          {note.noteText}
        </span>
      </div>
    </div>
  );
}
