// Checks shared by the JavaScript tests. The runner appends this file to each test's bundle;
// function declarations are hoisted, so a test's own lines keep their numbers.

function check(condition, what) {
  if (!condition) throw new Error(`check failed: ${what}`);
}

function same(actual, expected, what) {
  const a = JSON.stringify(actual);
  const e = JSON.stringify(expected);
  if (a !== e) throw new Error(`${what}: expected ${e}, got ${a}`);
}

// The promise's value; a rejection fails the test, naming what was asked.
async function resolved(what, promise) {
  try {
    return await promise;
  } catch (error) {
    throw new Error(`${what} rejected: ${error}`);
  }
}

// The arguments a callback method answers with, as a promise: answerOf((done) => m.getCount(done)).
function answerOf(call) {
  return new Promise((resolve) => call((...args) => resolve(args)));
}
