// A state that changes only through a reducer, readable at any moment. The screen's effects (a
// run's answer, a timer) read it between renders, so it lives here rather than inside React;
// React draws it through useSyncExternalStore.
export function createStore(reducer, initial) {
  let state = initial;
  const listeners = new Set();
  return {
    getState: () => state,
    dispatch(action) {
      const next = reducer(state, action);
      if (next === state) return;
      state = next;
      for (const listener of listeners) listener();
    },
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
  };
}
