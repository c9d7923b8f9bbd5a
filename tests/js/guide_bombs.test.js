// Guides of a few kilobytes that inflate to 64 MiB, loaded through getEpg by a program whose memory
// budget is 4 MiB (the runner's --memory-budget): each answers (null, "error") and stores nothing,
// and the module loads a good guide after them. Uses harness.js.
'use strict';

const base = scriptArguments[0];

const load = (url) => answerOf((done) => BackgroundManager.getEpg(url, done));

async function main() {
  for (const shape of ['description', 'programmes', 'comment', 'attribute', 'pi', 'cdata']) {
    same(await load(`${base}/bomb/${shape}.xml.gz`), [null, 'error'], `${shape}: (null, "error")`);
    same(await resolved('count', BackgroundManager.getCountPromise()), 0, `${shape}: nothing stored`);
  }
  same(await load(`${base}/guide.xml`), [true], 'a good guide loads after them');
  same(await resolved('count', BackgroundManager.getCountPromise()), 45, 'and is stored whole');
}

main();
