// Serial setting page: the chosen line settings are saved and the page asks
// for the restart.
'use strict';

const { logIn, textOf } = require('../pages_lib');

module.exports = async ({ page, baseUrl, screenshot }) => {
  await logIn(page, baseUrl);
  await Promise.all([page.waitForURL('**/serial_info_setting.html'), page.click('#serial_setting')]);
  const preset = await page.$eval('#sel_baudrate', (s) => s.value);
  await page.selectOption('#sel_baudrate', '9600');
  await page.selectOption('#sel_stop_bit', '2');
  await page.selectOption('#sel_flow_ctrl', 'HW');
  await page.click('button[type=submit]');
  const answer = await textOf(page, '#serial_setting_response', 'Success');
  await page.waitForSelector('#restart_notice', { state: 'visible' });
  await screenshot('pages-serial-setting.png');
  return { preset, answer };
};
