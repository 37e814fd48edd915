// Station set-up as a user does it: main menu, serial-to-Wi-Fi setting in
// station mode, the station page with DHCP, then scan-and-join with the
// network's password.
'use strict';

const { logIn, textOf, pressButton } = require('../pages_lib');

module.exports = async ({ page, baseUrl, screenshot, args }) => {
  await logIn(page, baseUrl);
  await Promise.all([page.waitForURL('**/conn_setting.html#conn_setting'), page.click('#conn_setting')]);
  await page.selectOption('#sel_mode', 'STATION');
  await page.selectOption('#sel_protocol', 'TSN');
  await page.fill('#Remote_IP', '127.0.0.9');
  await page.fill('#Remote_Port', '6001');
  await page.fill('#Local_Port', '6002');
  await page.click('button[type=submit]');
  await textOf(page, '#setting_response', 'Success');
  await screenshot('pages-serial-to-wifi.png');
  await Promise.all([page.waitForURL('**/conn_setting_station.html'),
    pressButton(page, '#setting_response', 'Next_Step')]);

  // Nothing is sent while no addressing is chosen.
  await page.click('button[type=submit]');
  const notChosen = await textOf(page, '#setting_stationmode_response', 'Choose');
  await page.selectOption('#sel_dhcp', 'DHCP');
  await page.click('button[type=submit]');
  await textOf(page, '#setting_stationmode_response', 'Success');
  await Promise.all([page.waitForURL('**/config/scan_page_outer.html'),
    pressButton(page, '#setting_stationmode_response', 'Next_Step')]);

  await page.waitForSelector('#scanres .joinbtn', { timeout: 20000 });
  const networks = await page.$$eval('#scanres .SSIDtd', (cells) => cells.map((c) => c.textContent));
  const signals = await page.$$eval('#scanres .RSSItd', (cells) => cells.map((c) => c.textContent));
  await screenshot('pages-scan-results.png');
  await page.fill('#ap0', args.password);
  const row = networks.indexOf(args.ssid);
  if (row < 0) throw new Error(`${args.ssid} not in the scan results: ${networks}`);
  await page.locator('#scanres .joinbtn').nth(row).click();
  await page.waitForSelector('#conndisp', { state: 'visible' });
  const notice = await page.textContent('#conn_text');
  return { notChosen, networks, signals, notice };
};
