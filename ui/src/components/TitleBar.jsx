// The window's title bar: its empty parts drag the window (the shell moves the window on presses
// of elements that themselves carry the drag-region mark); the icon buttons carry no mark.
import { CloseIcon, GearIcon, MinusIcon } from './Icon.jsx';

export function TitleBar({ onSettings, onMinimize, onClose }) {
  return (
    <div className="tb" data-drag-region="">
      <div className="lg" data-drag-region="">
        <i />
        NIMBRA
      </div>
      <div className="sp" data-drag-region="" />
      <div className="ib" title="Settings" onClick={onSettings}>
        <GearIcon size={14} />
      </div>
      <div className="ib" title="Minimize" onClick={onMinimize}>
        <MinusIcon size={12} />
      </div>
      <div className="ib x" title="Close" onClick={onClose}>
        <CloseIcon size={12} />
      </div>
    </div>
  );
}
