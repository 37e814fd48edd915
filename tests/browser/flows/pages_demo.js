// Demo page: shows the host's text and follows its changes (the test changes
// it with AT+FS2WEB while this flow waits).
'use strict';

const { textOf } = require('../pages_lib');

module.exports = async ({ page, baseUrl, args }) => {
  await page.goto(baseUrl + '/s2web/demo.html');
  const first = await textOf(page, '#currentData', args.first, 20000);
  // Tells the test to change the text now (a loaded machine starts the
  // browser late).
  if (args.shown) require('fs').writeFileSync(args.shown, '');
  const seen = Date.now();
  const second = await textOf(page, '#currentData', args.second, 30000);
  return { first, second, waitedMs: Date.now() - seen };
};
