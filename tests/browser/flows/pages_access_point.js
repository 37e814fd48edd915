// Access-point set-up: serial-to-Wi-Fi setting in access-point mode, then
// the access-point page; its answer requests the restart.
'use strict';

const { logIn, textOf, pressButton } = require('../pages_lib');

module.exports = async ({ page, baseUrl, screenshot, args }) => {
  await logIn(page, baseUrl);
  await Promise.all([page.waitForURL('**/conn_setting.html#conn_setting'), page.click('#conn_setting')]);
  await page.selectOption('#sel_mode', 'AP');
  await page.selectOption('#sel_protocol', 'TSN');
  await page.click('button[type=submit]');
  await textOf(page, '#setting_response', 'Success');
  await Promise.all([page.waitForURL('**/conn_setting_apmode.html'),
    pressButton(page, '#setting_response', 'Next_Step')]);
  const presets = await page.$$eval('input[type=text]', (fields) => fields.map((f) => f.value));
  // A key too short for WPA2 is refused and nothing restarts.
  await page.fill('#SSID', args.ssid);
  await page.selectOption('#sel_security', 'WPA2AES');
  await page.fill('#Pre_Shared_Key', 'short');
  await page.click('button[type=submit]');
  const refused = await textOf(page, '#setting_apmode_response', 'Fail:');
  await page.fill('#Pre_Shared_Key', args.key);
  await page.click('button[type=submit]');
  const answer = await textOf(page, '#setting_apmode_response', 'Success');
  await page.waitForSelector('#restart_notice', { state: 'visible' });
  await screenshot('pages-access-point.png');
  return { presets, refused, answer };
};
