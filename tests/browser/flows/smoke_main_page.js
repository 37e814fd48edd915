// Smoke flow: the login page loads with its fields, and the main menu page
// renders once the browser carries the login mark; both are kept as
// screenshots.
'use strict';

module.exports = async ({ page, baseUrl, screenshot }) => {
  const login = await page.goto(baseUrl + '/');
  if (login.status() !== 200) throw new Error(`login page status ${login.status()}`);
  await page.waitForSelector('#username');
  await page.waitForSelector('#password');
  await screenshot('login-page.png');
  // The main menu checks the login mark in sessionStorage when it loads.
  await page.evaluate(() => {
    sessionStorage.setItem('userid', 'smoke');
    sessionStorage.setItem('password', 'logined');
  });
  const menu = await page.goto(baseUrl + '/s2web/tarko310_main.html');
  await page.waitForLoadState('load');
  await screenshot('main-menu.png');
  return {
    loginStatus: login.status(),
    menuStatus: menu.status(),
    menuUrl: page.url(),
    menuTitle: await page.title(),
    loginType: login.headers()['content-type'],
  };
};
