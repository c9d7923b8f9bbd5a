// BackgroundManager end to end: loads from the loopback server, then every query. Uses
// harness.js.
'use strict';

const base = scriptArguments[0];

const load = (url) => answerOf((done) => BackgroundManager.getEpg(url, done));

const ids = (summaries) => summaries.map((summary) => summary.id);

async function main() {
  const guide = BackgroundManager;
  let events = 0;
  const subscription = new ModuleEvents(guide).subscribe('getEpgEvent', () => ++events);

  same(await load(`${base}/guide.xml`), [true], 'a good load answers (true)');
  same(await answerOf((done) => guide.getCount(done)), [45], 'getCount');
  same(await resolved('getCountPromise', guide.getCountPromise()), 45, 'getCountPromise');

  // Pages of 20 in store order; the page number loses its fraction toward zero.
  const page0 = await resolved('page 0', guide.getEPGListWithPaging(0));
  const page2 = await resolved('page 2', guide.getEPGListWithPaging(2));
  same([page0.length, page2.length], [20, 5], 'page sizes');
  same(page0[0].id, '', 'the channel with the empty id comes first');
  same(page0[0].icon, '', 'a missing icon is the empty text in a summary');
  same(page0[1].programmes.length, 2, 'two programmes per summary');
  same(ids(await resolved('page 2.9', guide.getEPGListWithPaging(2.9))), ids(page2), '2.9 is page 2');
  same(ids(await resolved('page -0.5', guide.getEPGListWithPaging(-0.5))), ids(page0), '-0.5 is page 0');
  same(await resolved('page -2.9', guide.getEPGListWithPaging(-2.9)),
       await resolved('page -2', guide.getEPGListWithPaging(-2)), '-2.9 is page -2');
  same(await resolved('page 3', guide.getEPGListWithPaging(3)), [], 'past the end');

  // Null ids are looked up as the empty text, which names the first channel here.
  const nameless = await resolved('getEpgWithId(null)', guide.getEpgWithId(null));
  same([nameless.id, nameless.display_name, nameless.icon], ['', 'Channel 0', null], 'null id');
  same(nameless.programmes.length, 3, 'all programmes of the channel');
  const current = await resolved('getCurrentEPGById(null)', guide.getCurrentEPGById(null));
  same(current.title, 'Show 0 on 0', 'the programme on air on the nameless channel');
  same((await resolved('getEpgWithId', guide.getEpgWithId('ch07'))).display_name, 'Channel 7', 'lookup');
  same(await resolved('unknown id', guide.getEpgWithId('CH07')), null, 'ids keep their letter case');

  same(ids(await resolved('search', guide.getEpgListWithSearch('CHANNEL 4'))),
       ['ch04', 'ch40', 'ch41', 'ch42', 'ch43', 'ch44'], 'search');
  same(await resolved('search(null)', guide.getEpgListWithSearch(null)), [], 'search(null)');

  // A page the server answers with an error status fails to read: (null, "error"), store empty.
  same(await load(`${base}/error.html`), [null, 'error'], 'an HTML error page answers (null, "error")');
  same(await load(`${base}/empty`), [null, 'error'], 'an empty body answers (null, "error")');
  same(await resolved('count after a failed load', guide.getCountPromise()), 0, 'emptied');

  // A null URL is the empty text: not a URL, so the callback is never called (and released).
  guide.getEpg(null, () => { throw new Error('a load of the empty URL answered'); });

  same(await load(`${base}/guide.xml`), [true], 'loading again');
  same(await resolved('count', guide.getCountPromise()), 45, 'count after the second load');

  await new Promise((resolve) => setTimeout(resolve, 20));
  same(events, 0, 'getEpgEvent never arrives');
  subscription.remove();
}

main();
