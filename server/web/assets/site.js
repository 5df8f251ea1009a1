// Small enhancements of pages that work without it: showing the typed 查询码, and a warning before
// a session ends for want of activity.
(function () {
  "use strict";

  document.querySelectorAll("input[data-reveal]").forEach(function (input) {
    var button = document.createElement("button");
    button.type = "button";
    button.className = "reveal";
    button.textContent = input.getAttribute("data-reveal");
    button.setAttribute("aria-controls", input.id);
    button.addEventListener("click", function () {
      var hidden = input.type === "password";
      input.type = hidden ? "text" : "password";
      button.textContent = input.getAttribute(hidden ? "data-conceal" : "data-reveal");
    });
    input.insertAdjacentElement("afterend", button);
  });

  var idle = document.querySelector("meta[name='session-idle-seconds']");
  if (idle) {
    var seconds = parseInt(idle.getAttribute("content"), 10);
    var warnBefore = 5 * 60;
    if (seconds > warnBefore) {
      window.setTimeout(function () {
        var bar = document.createElement("div");
        bar.className = "timeout-warning";
        bar.setAttribute("role", "alert");
        bar.textContent = "你已经很久没有操作了，5分钟后本次报名或登录会自动结束，未提交的内容不会保存。请尽快继续。";
        document.body.insertBefore(bar, document.body.firstChild);
      }, (seconds - warnBefore) * 1000);
    }
  }
})();
