import { formatNoteDate, sectionClass } from '../text/format.js';

// Every text here is the patch server's. The one-line ones (date, title, section name) are cut
// to the panel's width and carry the whole text as their tooltip; intro and items wrap.
export function PatchNotesPanel({ notes }) {
  return (
    <div className="notes fadein">
      <div className="nh">
        <b>PATCH NOTES</b>
      </div>
      <div className="nl">
        {notes.map((note) => {
          const created = formatNoteDate(note.created);
          return (
            <div className="note" key={note.id}>
              <div className="nd" title={created}>
                {created}
              </div>
              {note.title && <h4 title={note.title}>{note.title}</h4>}
              {note.intro && <p className="ni">{note.intro}</p>}
              {note.sections.map((section) => (
                <div className={sectionClass(section.name)} key={section.name}>
                  <b title={section.name}>{section.name}</b>
                  <ul>
                    {section.items.map((item, index) => (
                      // Items may repeat; their place is their identity.
                      <li key={index}>{item}</li>
                    ))}
                  </ul>
                </div>
              ))}
            </div>
          );
        })}
      </div>
    </div>
  );
}
