// Answers are made as JSON.parse makes them: own data properties, whatever the script has put on
// the prototypes, and no script code runs while native code makes them. Uses harness.js.
'use strict';

const base = scriptArguments[0];
let intercepted = 0;
const fake = () => 'from the prototype';
Object.defineProperty(Object.prototype, 'id', {set() { ++intercepted; }, get: fake});
Object.defineProperty(Object.prototype, 'title', {set() { ++intercepted; }, get: fake});
// A setter that calls the module in the middle of an answer, if it is ever called.
Object.defineProperty(Array.prototype, 0, {
  set() {
    ++intercepted;
    BackgroundManager.getCountPromise();
  },
  get: fake,
});
Object.defineProperty(Error.prototype, 'code', {get: () => 'E_FROM_THE_PROTOTYPE'});

const own = (object, key) => Object.getOwnPropertyDescriptor(object, key)?.value;

async function main() {
  same(await answerOf((done) => BackgroundManager.getEpg(`${base}/guide.xml`, done)), [true], 'load');

  const channel = await resolved('getEpgWithId', BackgroundManager.getEpgWithId('ch07'));
  same(own(channel, 'id'), 'ch07', 'the channel has its own id');
  check(channel.programmes.length > 0, 'the channel has programmes');
  check(typeof own(own(channel.programmes, 0), 'title') === 'string', 'the first programme is its own');

  const page = await resolved('page', BackgroundManager.getEPGListWithPaging(0));
  same(own(own(page, 1), 'id'), 'ch01', 'page entries and their ids are their own');
  const current = await resolved('current', BackgroundManager.getCurrentEPGById('ch07'));
  check(typeof own(current, 'title') === 'string', 'the programme on air has its own title');

  let error = null;
  try {
    await OrientationLock.setAllowedOrientations(3);
  } catch (caught) {
    error = caught;
  }
  check(error instanceof Error, 'an invalid mask is refused with an Error');
  same(own(error, 'code'), 'E_ORIENTATION_MASK', 'the rejection has its own code');
  same(error.code, 'E_ORIENTATION_MASK', 'its code reads as its own');

  same(intercepted, 0, 'no setter of the script ran');
}

main();
