// Must end the host with status 1: nobody catches this.
'use strict';
setTimeout(() => console.log('a later timer never keeps a failed run going'), 60000);
BackgroundManager.getCount(() => {
  throw new Error('deliberate');
});
