// Must end the host with status 1: nobody handles this rejection.
'use strict';
async function failLater() {
  await BackgroundManager.getCountPromise();
  throw new Error('deliberate');
}
failLater();
