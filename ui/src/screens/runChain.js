// The order of update runs: a run starts its update only after the run before it has settled
// and its own cancel request has been answered, and only while it is still the newest run.

export const SUPERSEDED = 'superseded';

// `previous`: the promise of the run started before (its outcome does not matter);
// `cancelled`: the answer of this run's cancel request, or null when there was none;
// `isNewest`: asked once the wait is over; `begin`: starts the update and answers its promise.
// Both waits are awaited to their end even when the cancel request fails first, so a run never
// settles, and lets a later run start its update, while the update before it is still open.
export function chainRun(previous, cancelled, isNewest, begin) {
  return Promise.allSettled([previous, cancelled]).then(([, cancel]) => {
    if (cancel.status === 'rejected') throw cancel.reason;
    if (!isNewest()) throw new Error(SUPERSEDED);
    return begin();
  });
}
