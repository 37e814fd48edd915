// GPIO pages: set modes and levels on the set page, then read them back on
// the get page (inputs show the level the board drives from outside).
'use strict';

const { logIn, textOf } = require('../pages_lib');

async function rows(page) {
  return page.$$eval('tr', (trs) => trs
    .filter((tr) => tr.querySelector('.gpio_mode'))
    .map((tr) => {
      const value = tr.querySelector('.gpio_value');
      return [tr.querySelector('.label_id').textContent, tr.querySelector('.gpio_mode').value,
        value ? value.value : null];
    }));
}

module.exports = async ({ page, baseUrl, screenshot }) => {
  await logIn(page, baseUrl);
  await Promise.all([page.waitForURL('**/gpio_control_main.html'), page.click('#gpio_control')]);
  await page.selectOption('#sel_menu', 'SET_GPIO');
  await Promise.all([page.waitForURL('**/gpio_control_set.html'), page.click('#gpio_open')]);
  const before = await rows(page);
  await page.selectOption('select[name="GPIO_1"]', 'OUTPUT');
  await page.selectOption('select[name="v00"]', 'HIGH');
  await page.selectOption('select[name="GPIO_5"]', 'INPUT');
  await page.selectOption('select[name="GPIO_8"]', 'OUTPUT');
  await page.selectOption('select[name="v04"]', 'HIGH');
  await page.click('#gpio_config_res input[value="Save settings"]');
  const answer = await textOf(page, '#gpio_config_res', 'Success');
  await screenshot('pages-gpio-set.png');
  await page.goto(baseUrl + '/s2web/gpio_control_main.html');
  await page.selectOption('#sel_menu', 'GET_GPIO');
  await Promise.all([page.waitForURL('**/gpio_control_get.html'), page.click('#gpio_open')]);
  const after = await rows(page);
  return { before, answer, after };
};
