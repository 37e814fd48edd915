/* Common script of the configuration pages. */

/* Puts a response fragment into an element and runs the scripts inside it,
   in document order, in the page's global scope. */
function insert_and_eval(elemid, content) {
  var elem = document.getElementById(elemid);
  if (!elem) return;
  elem.innerHTML = content;
  var scripts = elem.getElementsByTagName("script");
  for (var i = 0; i < scripts.length; i++) {
    (0, eval)(scripts[i].text);
  }
}

/* Asynchronous GET. On status 200 the answer goes into elem_id through
   insert_and_eval and endfunc runs; otherwise failtext and the status text
   are shown and failfunc runs. */
function do_ajax(ajax_url, elem_id, start_text, disp_progress, inprog_text, endfunc, failtext, failfunc) {
  var elem = document.getElementById(elem_id);
  if (elem && start_text) elem.innerHTML = start_text;
  var req = new XMLHttpRequest();
  req.onreadystatechange = function () {
    if (req.readyState === 3 && disp_progress && elem) elem.innerHTML = inprog_text;
    if (req.readyState !== 4) return;
    if (req.status === 200) {
      insert_and_eval(elem_id, req.responseText);
      if (typeof endfunc === "function") endfunc();
    } else {
      if (elem) elem.innerHTML = '<p class="fail">' + failtext + " " + req.statusText + "</p>";
      if (typeof failfunc === "function") failfunc();
    }
  };
  req.open("GET", ajax_url, true);
  req.send(null);
}

/* Pages behind the login send a browser without the login mark back to the
   start, which the module redirects to the login page. */
function CheckLogined() {
  if (!window.sessionStorage || !sessionStorage.getItem("password")) {
    location.href = "../s2web/index.html";
  }
}

/* One field of a setting request: its key and the URL-encoded value. */
function s2w_field(key, value) {
  return key + encodeURIComponent(value);
}

/* The query of a setting request: the fields joined by "/" and ended by "^". */
function s2w_query(fields) {
  return fields.join("/") + "^";
}

function s2w_value(id) {
  return document.getElementById(id).value;
}

/* Restart request of the setting pages. The module answers with no body and
   restarts; the page keeps showing the notice of the setting's answer. */
function WiFi20_Reset() {
  var req = new XMLHttpRequest();
  req.open("GET", "/s2w_reset", true);
  req.send(null);
  var notice = document.getElementById("restart_notice");
  if (notice) notice.style.display = "block";
}

/* Leaves the pages: forgets the login mark and the session. */
function s2w_logout() {
  sessionStorage.clear();
  document.cookie = "s2wsid=; path=/; max-age=0; SameSite=Strict";
  location.href = "/";
}

/* Rows of the GPIO pages. The first script of a row names the mode field
   after its GPIO and shows the mode; the label cell precedes the script's
   cell, the field precedes the script. */
function gpio_row_mode(script, labelname, fieldname, gpio_mode) {
  script.parentNode.previousElementSibling.textContent = labelname;
  var field = script.previousElementSibling;
  field.name = labelname;
  field.value = gpio_mode;
}

/* The second script of a row shows the level. */
function gpio_row_value(script, fieldname, gpio_value) {
  var field = script.previousElementSibling;
  field.name = fieldname;
  field.value = gpio_value;
}
