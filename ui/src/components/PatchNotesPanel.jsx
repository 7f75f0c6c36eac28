import { formatNoteDate, sectionClass } from '../state/format.js';

export function PatchNotesPanel({ notes }) {
  return (
    <div className="notes fadein">
      <div className="nh">
        <b>PATCH NOTES</b>
      </div>
      <div className="nl">
        {notes.map((note) => (
          <div className="note" key={note.id}>
            <div className="nd">{formatNoteDate(note.created)}</div>
            {note.title && <h4>{note.title}</h4>}
            {note.intro && <p className="ni">{note.intro}</p>}
            {note.sections.map((section) => (
              <div className={sectionClass(section.name)} key={section.name}>
                <b>{section.name}</b>
                <ul>
                  {section.items.map((item, index) => (
                    // Items may repeat; their place is their identity.
                    <li key={index}>{item}</li>
                  ))}
                </ul>
              </div>
            ))}
          </div>
        ))}
      </div>
    </div>
  );
}
