// Login page: a wrong password is refused on the page, the right one opens
// the main menu with the login mark and the session cookie. The main menu is
// kept as a screenshot (desktop and phone width).
'use strict';

const { logIn, textOf } = require('../pages_lib');

module.exports = async ({ page, context, baseUrl, screenshot, args }) => {
  await page.goto(baseUrl + '/');
  await page.fill('#username', args.user || 'qepzu');
  await page.fill('#password', 'not-the-password');
  await page.click('#login_button');
  const refused = await textOf(page, '#s2w_login_response', 'Fail:');
  const menuBeforeLogin = await page.evaluate(() => sessionStorage.getItem('password'));

  await logIn(page, baseUrl, args.user, args.password);
  await page.waitForLoadState('load');
  await screenshot('pages-main-menu.png');
  await page.setViewportSize({ width: 390, height: 844 });
  await screenshot('pages-main-menu-phone.png');
  const userid = await page.evaluate(() => sessionStorage.getItem('userid'));
  const cookies = await context.cookies();
  const session = cookies.find((c) => c.name === 's2wsid');
  const tiles = await page.$$eval('a.tile', (links) => links.map((a) => a.id));
  // A page behind the login sends a browser without the mark back.
  await page.evaluate(() => sessionStorage.clear());
  await page.goto(baseUrl + '/s2web/serial_info_setting.html');
  await page.waitForURL(baseUrl + '/');
  return {
    refused,
    menuBeforeLogin,
    userid,
    session: session ? session.value : null,
    tiles,
    afterLogout: page.url(),
  };
};
