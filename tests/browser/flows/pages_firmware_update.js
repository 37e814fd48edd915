// Firmware-update page: its button names the update network and starts the
// update mode.
'use strict';

const { logIn, textOf } = require('../pages_lib');

module.exports = async ({ page, baseUrl, screenshot }) => {
  await logIn(page, baseUrl);
  await Promise.all([page.waitForURL('**/tarko_ota.html'), page.click('#firmware_update')]);
  const started = page.waitForRequest((r) => r.url().includes('/ota_go?'));
  await page.click('#ota_button');
  const answer = await textOf(page, '#ota_response', 'Reconnect to');
  await started;
  await screenshot('pages-firmware-update.png');
  return { answer };
};
