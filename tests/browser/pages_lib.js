// Steps shared by the configuration page flows.
'use strict';

// Logs in through the login page's fields; resolves on the main menu.
async function logIn(page, baseUrl, user = 'qepzu', password = 'qepzu') {
  await page.goto(baseUrl + '/');
  await page.fill('#username', user);
  await page.fill('#password', password);
  await Promise.all([
    page.waitForURL('**/s2web/tarko310_main.html'),
    page.click('#login_button'),
  ]);
}

// Waits until the element's text contains the words; returns the text.
async function textOf(page, selector, words, timeout = 15000) {
  await page.waitForFunction(
    ([sel, w]) => {
      const element = document.querySelector(sel);
      return element && element.textContent.includes(w);
    },
    [selector, words],
    { timeout },
  );
  return page.textContent(selector);
}

// Clicks an input button by its label inside a container.
async function pressButton(page, container, label) {
  await page.click(`${container} input[type=button][value="${label}"]`);
}

module.exports = { logIn, textOf, pressButton };
