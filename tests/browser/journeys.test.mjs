// The candidate web front's journeys in a real browser: each at a phone's and a desktop's size, and
// once without JavaScript. Every page is checked with axe and kept as a screenshot.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { startServer } from "./server.mjs";
import { launch, visitor, viewports } from "./browser.mjs";

let server;
let browser;
let examNumbers = 201801000100;

before(async () => {
  server = await startServer();
  browser = await launch();
});

after(async () => {
  await browser?.close();
  await server?.stop();
});

const variants = [
  { tag: "phone", viewport: viewports.phone, javaScript: true },
  { tag: "desktop", viewport: viewports.desktop, javaScript: true },
  { tag: "nojs", viewport: viewports.phone, javaScript: false },
];

// Identity numbers with the right check character, one per registration.
function identityNumber(serial) {
  const first17 = `11010520080101${String(serial % 1000).padStart(3, "0")}`;
  const weights = [7, 9, 10, 5, 8, 4, 2, 1, 6, 3, 7, 9, 10, 5, 8, 4, 2];
  const sum = [...first17].reduce((s, d, i) => s + Number(d) * weights[i], 0);
  return first17 + "10X98765432"[sum % 11];
}

async function register(v, kh, { withMistakes = false, reload = false } = {}) {
  const { page } = v;
  await page.goto(`${server.url}/`);
  await v.check("start");
  await page.getByRole("button", { name: "开始报名" }).click();
  await v.check("consent");
  if (withMistakes) {
    await page.getByRole("button", { name: "同意并继续" }).click();
    await assert.doesNotReject(page.getByText("请确认你已阅读并同意").first().waitFor());
    await v.check("consent-errors");
  }
  await page.getByLabel("我是考生本人，已阅读并同意以上说明").check();
  await page.getByLabel("我的监护人已阅读并同意以上说明").check();
  await page.getByRole("button", { name: "同意并继续" }).click();
  await v.check("identity");
  const sfz = identityNumber(kh);
  if (withMistakes) {
    await page.getByLabel("中考准考证号").fill("12345");
    await page.getByLabel("姓名").fill("wang");
    await page.getByLabel("身份证号").fill(sfz.slice(0, 17) + (sfz[17] === "1" ? "2" : "1"));
    await page.getByRole("button", { name: "继续" }).click();
    assert.match(await page.title(), /^错误：/);
    assert.equal(await page.locator(".error-summary li").count(), 3);
    // What was typed stays, so it can be corrected.
    assert.equal(await page.getByLabel("中考准考证号").inputValue(), "12345");
    await v.check("identity-errors");
    // The narrowest phones still need no sideways scrolling, errors and all.
    const before = page.viewportSize();
    await page.setViewportSize({ width: 320, height: 568 });
    await v.check("identity-errors-320");
    await page.setViewportSize(before);
  }
  // Full-width digits, as a Chinese input method types them.
  await page.getByLabel("中考准考证号").fill(String(kh).replace(/\d/g, (d) => String.fromCharCode(0xff10 + Number(d))));
  await page.getByLabel("姓名").fill("张雨桐");
  await page.getByLabel("身份证号").fill(sfz.toLowerCase());
  await page.getByRole("button", { name: "继续" }).click();
  await v.check("subject");
  await page.getByLabel("声乐").check();
  await page.getByRole("button", { name: "继续" }).click();
  await v.check("contact");
  await page.getByLabel("毕业学校").fill("霁川市实验中学");
  await page.getByLabel("联系电话").fill("13912345678");
  await page.getByLabel("家庭住址").fill("东湖区文化路12号");
  await page.getByRole("button", { name: "继续" }).click();
  await v.check("check-answers");
  const masked = `${sfz.slice(0, 4)}**********${sfz.slice(14)}`;
  await page.getByText(masked).waitFor();
  await page.getByRole("button", { name: "确认并提交报名" }).click();
  await page.getByText("请截图或打印保存，本页之后不再显示").waitFor();
  await v.check("confirmation");
  const code = (await page.locator("#access-code").textContent()).trim();
  assert.match(code, /^[2-9A-HJKMNP-Z]{5}-[2-9A-HJKMNP-Z]{5}$/);
  // Reloading the confirmation never shows the code again: the browser posts the form once more
  // and is shown 我的报名 instead.
  if (reload) {
    await page.reload();
    await page.getByRole("heading", { name: "我的报名" }).waitFor();
    assert.equal(await page.locator("#access-code").count(), 0);
    assert.equal(await page.getByText(code).count(), 0);
    await v.check("after-reload");
  }
  return { code, sfz };
}

async function signIn(v, kh, code) {
  const { page } = v;
  await page.goto(`${server.url}/sign-in`);
  await v.check("sign-in");
  await page.getByLabel("中考准考证号").fill(String(kh));
  await page.getByLabel("查询码", { exact: true }).fill(code.toLowerCase());
  await page.getByRole("button", { name: "登录" }).click();
  await page.getByRole("heading", { name: "我的报名" }).waitFor();
  await v.check("my-registration");
}

const journeys = {
  // The pages that say something went wrong: each readable, accessible, and a way on.
  async problems(v) {
    const { page } = v;
    const kh = examNumbers++;
    await page.goto(`${server.url}/nowhere`);
    await page.getByRole("heading", { name: "找不到这个页面" }).waitFor();
    await v.check("not-found", { status: 404 });
    await page.goto(`${server.url}/me`);
    await page.getByRole("heading", { name: "本次操作已超时结束" }).waitFor();
    await v.check("session-ended");
    // A number guessed at: after the attempts allowed, the wait and when it ends.
    await page.goto(`${server.url}/sign-in`);
    for (let i = 0; i < 6; i += 1) {
      await page.getByLabel("中考准考证号").fill(String(kh));
      await page.getByLabel("查询码", { exact: true }).fill("ABCDE-FGHJK");
      await page.getByRole("button", { name: "登录" }).click();
      if ((await page.getByRole("heading", { name: "尝试次数过多" }).count()) > 0) break;
    }
    await page.getByText(/请在 \d\d:\d\d 后再试/).waitFor();
    await v.check("too-many-tries", { status: 429 });
    // The office closes registration while a candidate is on the check page.
    await page.goto(`${server.url}/consent`);
    await page.getByLabel("我是考生本人，已阅读并同意以上说明").check();
    await page.getByLabel("我的监护人已阅读并同意以上说明").check();
    await page.getByRole("button", { name: "同意并继续" }).click();
    await page.getByRole("heading", { name: "考号、姓名和身份证号" }).waitFor();
    server.sql(
      "INSERT INTO shared_settings (name, value) VALUES ('calendar.registrationDeadline', '2020-06-18T00:00:00'), " +
        "('calendar.printStart', '2020-06-19T00:00:00'), ('calendar.printEnd', '2020-06-21T00:00:00'), " +
        "('calendar.scoreStart', '2020-06-25T00:00:00')",
    );
    try {
      await page.getByLabel("中考准考证号").fill(String(kh));
      await page.getByLabel("姓名").fill("李明");
      await page.getByLabel("身份证号").fill(identityNumber(kh));
      await page.getByRole("button", { name: "继续" }).click();
      await page.getByRole("heading", { name: "报名已截止，本次未保存" }).waitFor();
      await v.check("closed-mid-form");
      await page.goto(`${server.url}/`);
      await page.getByText("报名已截止").first().waitFor();
      await v.check("start-closed");
    } finally {
      server.sql("DELETE FROM shared_settings WHERE name LIKE 'calendar.%'");
    }
    assert.equal(server.sql(`SELECT count(*) FROM candidates WHERE KH = '${kh}'`), "0");
  },


  // Register, go to 我的报名, sign out.
  async register(v) {
    const kh = examNumbers++;
    await register(v, kh);
    await v.page.getByRole("link", { name: "进入我的报名" }).click();
    await v.page.getByRole("heading", { name: "我的报名" }).waitFor();
    await v.check("my-registration");
    assert.equal(server.sql(`SELECT count(*) FROM candidates WHERE KH = '${kh}'`), "1");
    await v.page.getByRole("button", { name: "退出" }).click();
    await v.page.getByRole("heading", { name: "你已退出" }).waitFor();
    await v.check("signed-out");
  },

  // Mistakes on the way, each shown beside its field with a summary, then a change from the check page.
  async mistakes(v) {
    const kh = examNumbers++;
    await register(v, kh, { withMistakes: true, reload: true });
    assert.equal(server.sql(`SELECT zhuanye FROM candidates WHERE KH = '${kh}'`), "声乐");
    assert.equal(server.sql(`SELECT count(*) FROM candidates WHERE KH = '${kh}'`), "1");
  },

  // Come back with the code, correct the contact details, fail a sign-in, find the forgotten-code page.
  async comeBack(v) {
    const kh = examNumbers++;
    const { code } = await register(v, kh);
    await v.context.clearCookies();
    const { page } = v;
    await page.goto(`${server.url}/sign-in`);
    await page.getByLabel("中考准考证号").fill(String(kh));
    await page.getByLabel("查询码", { exact: true }).fill("ABCDE-FGHJK");
    await page.getByRole("button", { name: "登录" }).click();
    await page.locator(".error-summary").getByText("准考证号或查询码不正确").waitFor();
    await v.check("sign-in-refused");
    await page.getByRole("link", { name: "忘记查询码？" }).click();
    await v.check("forgot-code");
    await signIn(v, kh, code);
    await page.getByRole("link", { name: "更改 毕业学校" }).click();
    await v.check("correct-contact");
    await page.getByLabel("联系电话").fill("０２１ ６６６６ ８８８８");
    await page.getByRole("button", { name: "保存修改" }).click();
    await page.getByText("已保存你的修改").waitFor();
    await v.check("corrected");
    assert.equal(server.sql(`SELECT tel FROM candidates WHERE KH = '${kh}'`), "02166668888");
  },

  // A candidate who passed adds the score, with a check page and a confirmation.
  async score(v) {
    const kh = examNumbers++;
    const { code } = await register(v, kh);
    server.sql(`UPDATE candidates SET ceshihege = '合格', kc = '第1考场' WHERE KH = '${kh}'`);
    await v.context.clearCookies();
    await signIn(v, kh, code);
    const { page } = v;
    await page.getByText("合格", { exact: true }).waitFor();
    await page.getByRole("button", { name: "添加中考成绩" }).click();
    await v.check("score");
    await page.getByLabel("中考成绩").fill("999");
    await page.getByRole("button", { name: "继续" }).click();
    await page.locator(".error-summary").waitFor();
    await v.check("score-error");
    await page.getByLabel("中考成绩").fill("６５２．５");
    await page.getByRole("button", { name: "继续" }).click();
    await v.check("score-check");
    await page.getByRole("button", { name: "确认并保存" }).click();
    await page.getByRole("heading", { name: "中考成绩已保存" }).waitFor();
    await v.check("score-saved");
    assert.equal(server.sql(`SELECT zkcj FROM candidates WHERE KH = '${kh}'`), "652.5");
  },
};

for (const [name, journey] of Object.entries(journeys)) {
  for (const variant of variants) {
    test(`${name} (${variant.tag})`, async () => {
      const v = await visitor(browser, { ...variant, name: `${name}-${variant.tag}` });
      v.javaScript = variant.javaScript;
      try {
        await journey(v);
      } finally {
        await v.context.close();
      }
    });
  }
}
