// The order rule of update runs: a run begins only after the run before it has settled and its
// cancel has answered, and only while it is still the newest.
import { describe, expect, it } from 'vitest';
import { chainRun } from '../src/screens/runChain.js';

describe('the run chain', () => {
  const deferred = () => {
    let resolve;
    let reject;
    const promise = new Promise((res, rej) => {
      resolve = res;
      reject = rej;
    });
    return { promise, resolve, reject };
  };
  const tick = () => new Promise((r) => setTimeout(r, 0));

  it('begins only after the run before has settled and the cancel has answered', async () => {
    const before = deferred();
    const cancel = deferred();
    const begun = [];
    const run = chainRun(before.promise, cancel.promise, () => true, () => {
      begun.push('begin');
      return 'v1';
    });
    cancel.resolve();
    await tick();
    expect(begun).toEqual([]);
    before.reject('Cancelled.');
    await expect(run).resolves.toBe('v1');
    expect(begun).toEqual(['begin']);
  });

  it('an overtaken run ends as superseded and never begins', async () => {
    let begun = false;
    const run = chainRun(Promise.resolve(), null, () => false, () => {
      begun = true;
    });
    await expect(run).rejects.toThrow('superseded');
    expect(begun).toBe(false);
  });

  it('a failed cancel fails the run, but only once the run before has settled', async () => {
    const before = deferred();
    let settled = false;
    const run = chainRun(before.promise, Promise.reject('Command cancel_update not found'), () => true, () => 'v');
    run.then(
      () => (settled = true),
      () => (settled = true),
    );
    await tick();
    expect(settled).toBe(false);
    before.resolve('v0');
    await expect(run).rejects.toBe('Command cancel_update not found');
  });
});
