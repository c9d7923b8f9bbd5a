// BackgroundManager as the script meets it, before any guide is loaded. Uses harness.js.
'use strict';

async function main() {
  const guide = BackgroundManager;
  same(Object.keys(guide), [
    'getEpg', 'getCount', 'getCountPromise', 'getCurrentEPGById', 'getEPGListWithPaging',
    'getEpgListWithSearch', 'getEpgWithId', 'startListening', 'stopListening',
  ], 'methods in export order');

  let events = 0;
  const subscription = new ModuleEvents(guide).subscribe('getEpgEvent', () => ++events);

  // A fresh module has an empty store.
  same(await answerOf((done) => guide.getCount(done)), [0], 'getCount before any load');
  same(await resolved('getCountPromise', guide.getCountPromise()), 0, 'getCountPromise');

  // Finding nothing is an ordinary answer; null texts are taken as the empty text.
  same(await resolved('getEpgWithId', guide.getEpgWithId('nope')), null, 'getEpgWithId');
  same(await resolved('getEpgWithId(null)', guide.getEpgWithId(null)), null, 'getEpgWithId(null)');
  same(await resolved('getCurrentEPGById', guide.getCurrentEPGById('nope')), null, 'current');
  same(await resolved('getCurrentEPGById(null)', guide.getCurrentEPGById(null)), null, 'current(null)');
  same(await resolved('paging', guide.getEPGListWithPaging(0)), [], 'page 0');
  same(await resolved('paging -1', guide.getEPGListWithPaging(-1)), [], 'page -1');
  same(await resolved('search', guide.getEpgListWithSearch('a')), [], 'search');
  same(await resolved('search(null)', guide.getEpgListWithSearch(null)), [], 'search(null)');

  // Wrong arguments are refused at the call with a TypeError; nothing reaches the module.
  const refused = [
    [() => guide.getEPGListWithPaging('1'), 'argument 1 (paging) must be a finite number, got string'],
    [() => guide.getEPGListWithPaging(NaN), 'got NaN'],
    [() => guide.getEPGListWithPaging(), 'expected 1 argument (paging), got 0'],
    [() => guide.getEpgWithId(42), 'argument 1 (epgId) must be a string or null, got number'],
    [() => guide.getEpgWithId(), 'expected 1 argument (epgId), got 0'],
    [() => guide.getEpg('http://127.0.0.1:9/'), 'expected 2 arguments (_url, callback), got 1'],
    [() => guide.getEpg('http://127.0.0.1:9/', 'done'), 'argument 2 (callback) must be a function'],
    [() => guide.getCount(), 'expected 1 argument (callback), got 0'],
  ];
  for (const [call, message] of refused) {
    let thrown = null;
    try {
      call();
    } catch (error) {
      thrown = error;
    }
    if (!(thrown instanceof TypeError) || !thrown.message.includes(message)) {
      throw new Error(`expected a TypeError with "${message}", got ${thrown}`);
    }
  }
  same(await resolved('count after refusals', guide.getCountPromise()), 0, 'count after refusals');

  await new Promise((resolve) => setTimeout(resolve, 20));
  same(events, 0, 'getEpgEvent never arrives');
  subscription.remove();
}

main();
