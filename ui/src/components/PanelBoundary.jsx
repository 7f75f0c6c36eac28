// Holds a render fault inside one panel: the panel that faulted is left out and the rest of the
// screen (the title bar, PLAY) stays, where React would otherwise clear the whole page. The panel
// is drawn again once `resetKey` changes; until then it stays out, so a fault that repeats is
// met once. React reports the caught fault on the console.
import { Component } from 'react';

export class PanelBoundary extends Component {
  constructor(props) {
    super(props);
    this.state = { failed: false, resetKey: props.resetKey };
  }

  static getDerivedStateFromError() {
    return { failed: true };
  }

  static getDerivedStateFromProps(props, state) {
    return props.resetKey === state.resetKey ? null : { failed: false, resetKey: props.resetKey };
  }

  render() {
    return this.state.failed ? null : this.props.children;
  }
}
