// User information page: a wrong current password is refused; the right one
// changes the login and asks for the restart.
'use strict';

const { logIn, textOf } = require('../pages_lib');

module.exports = async ({ page, baseUrl, args }) => {
  await logIn(page, baseUrl);
  await Promise.all([page.waitForURL('**/change_user_info.html'), page.click('#user_info')]);
  await page.fill('#current_userID', 'qepzu');
  await page.fill('#current_userPW', 'wrong');
  await page.fill('#new_userID', args.user);
  await page.fill('#new_userPW', args.password);
  await page.click('button[type=submit]');
  const refused = await textOf(page, '#setting_user_info_response', 'Fail:User Information is wrong');
  await page.fill('#current_userPW', 'qepzu');
  await page.click('button[type=submit]');
  const answer = await textOf(page, '#setting_user_info_response', 'Success');
  await page.waitForSelector('#restart_notice', { state: 'visible' });
  return { refused, answer };
};
