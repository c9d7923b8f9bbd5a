// Many script calls of every method while loads complete. Run under the thread sanitizer.
// Uses harness.js.
'use strict';

const base = scriptArguments[0];

const load = (url) => answerOf((done) => BackgroundManager.getEpg(url, done));

async function main() {
  const guide = BackgroundManager;
  const loads = [];
  const queries = [];
  for (let round = 0; round < 6; ++round) {
    loads.push(load(`${base}/${round % 2 ? 'slow' : 'guide'}.xml`));
    for (let i = 0; i < 60; ++i) {
      queries.push(guide.getCountPromise());
      queries.push(guide.getEPGListWithPaging(i % 3));
      queries.push(guide.getEpgListWithSearch('channel 1'));
      queries.push(guide.getEpgWithId(`ch${String(i % 45).padStart(2, '0')}`));
      queries.push(guide.getCurrentEPGById('ch01'));
      queries.push(new Promise((resolve) => guide.getCount((count) => resolve(count))));
    }
  }
  const answers = await Promise.all(queries);
  check(answers.length === 6 * 60 * 6, 'every query answered');
  for (let i = 0; i < answers.length; i += 6) {
    const [count, page, found, channel, current, callbackCount] = answers.slice(i, i + 6);
    check(Number.isInteger(count) && count >= 0 && count <= 45, `count ${count}`);
    check(Array.isArray(page) && page.length <= 20, 'page');
    check(Array.isArray(found) && found.length <= 11, 'search');
    check(channel === null || typeof channel.id === 'string', 'lookup');
    check(current === null || typeof current.title === 'string', 'current');
    check(Number.isInteger(callbackCount), 'callback count');
  }
  const outcomes = await Promise.all(loads);
  for (const outcome of outcomes) check(JSON.stringify(outcome) === '[true]', `load ${outcome}`);
  check(await guide.getCountPromise() === 45, 'all loads stored the same 45 channels');
}

main();
