export function AutoStart({ on, onToggle }) {
  return (
    <label className="auto" title="Start the game when the update has finished">
      <input type="checkbox" checked={on} onChange={(event) => onToggle(event.target.checked)} />
      <span className="bx" />
      Auto-start
    </label>
  );
}
