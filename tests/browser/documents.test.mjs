// The candidate's photo, receipt and admission ticket in a real browser, at a phone's and a
// desktop's size: register, send a photo and see it as it prints, download the receipt and the
// ticket (their text read back with pdftotext), and open the ticket to print from the browser.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { startServer } from "./server.mjs";
import { launch, visitor, viewports, screenshots } from "./browser.mjs";

let server;
let browser;
let examNumbers = 201801000300;
const files = mkdtempSync(join(tmpdir(), "talentreg-documents-"));

before(async () => {
  server = await startServer({
    "web/candidatePhotos": "true",
    "web/officeContact": "招生办公室 0931-1234567",
    "calendar/printStart": "2000-01-01T00:00:00",
    "calendar/printEnd": "2100-01-01T00:00:00",
  });
  browser = await launch();
  // A phone's portrait photo: 3000 × 4000, light background, with a camera's EXIF and a position.
  execFileSync("convert", [
    "-size", "3000x4000", "xc:#dfe8f0",
    "-fill", "#c08060", "-draw", "ellipse 1500,1700 700,900 0,360",
    "-set", "comment", "taken at 36.06N 103.83E",
    "-quality", "88", join(files, "portrait.jpg"),
  ]);
});

after(async () => {
  await browser?.close();
  await server?.stop();
  rmSync(files, { recursive: true, force: true });
});

function identityNumber(serial) {
  const first17 = `11010520080101${String(serial % 1000).padStart(3, "0")}`;
  const weights = [7, 9, 10, 5, 8, 4, 2, 1, 6, 3, 7, 9, 10, 5, 8, 4, 2];
  const sum = [...first17].reduce((s, d, i) => s + Number(d) * weights[i], 0);
  return first17 + "10X98765432"[sum % 11];
}

// A downloaded file's text, spaces removed (pdftotext spreads the ticket's boxes over lines).
async function downloadText(page, link, name) {
  const [download] = await Promise.all([page.waitForEvent("download"), link.click()]);
  const path = join(files, name);
  await download.saveAs(path);
  // Kept beside the screenshots, to look at.
  await download.saveAs(join(screenshots, name));
  return { file: download.suggestedFilename(), text: execFileSync("pdftotext", [path, "-"], { encoding: "utf8" }).normalize("NFKC").replace(/\s+/g, "") };
}

for (const [tag, viewport] of Object.entries({ phone: viewports.phone, desktop: viewports.desktop })) {
  test(`photo, receipt and ticket (${tag})`, async () => {
    const v = await visitor(browser, { viewport, name: `documents-${tag}` });
    const { page } = v;
    const kh = examNumbers++;
    const sfz = identityNumber(kh);
    try {
      await page.goto(`${server.url}/consent`);
      await page.getByLabel("我是考生本人，已阅读并同意以上说明").check();
      await page.getByLabel("我的监护人已阅读并同意以上说明").check();
      await page.getByRole("button", { name: "同意并继续" }).click();
      await page.getByLabel("中考准考证号").fill(String(kh));
      await page.getByLabel("姓名").fill("林书瑶");
      await page.getByLabel("身份证号").fill(sfz);
      await page.getByRole("button", { name: "继续" }).click();
      await page.getByLabel("声乐").check();
      await page.getByRole("button", { name: "继续" }).click();
      await page.getByLabel("毕业学校").fill("霁川市实验中学");
      await page.getByLabel("联系电话").fill("13912345678");
      await page.getByLabel("家庭住址").fill("东湖区文化路12号");
      await page.getByRole("button", { name: "继续" }).click();
      await page.getByRole("button", { name: "确认并提交报名" }).click();
      await page.getByRole("heading", { name: "最后一步：上传照片" }).waitFor();
      await v.check("confirmation-with-photo-step");

      // The receipt, straight after registering: what was registered, masked, and no 查询码.
      const code = (await page.locator("#access-code").textContent()).trim();
      const receipt = await downloadText(page, page.getByRole("link", { name: "下载报名回执（PDF）" }), `receipt-${tag}.pdf`);
      assert.equal(receipt.file, `报名回执-${kh}.pdf`);
      assert.ok(receipt.text.includes(String(kh)), receipt.text);
      assert.ok(receipt.text.includes(`${sfz.slice(0, 4)}**********${sfz.slice(14)}`), receipt.text);
      assert.ok(!receipt.text.includes(sfz));
      assert.ok(!receipt.text.includes(code.replace("-", "")) && !receipt.text.includes(code.slice(0, 5)));
      assert.ok(receipt.text.includes("0931-1234567"));

      // The photo: the rules first, then the picker; the result as it prints, with 重新上传.
      await page.getByRole("link", { name: "上传照片" }).click();
      await page.getByRole("heading", { name: "照片要求" }).waitFor();
      await v.check("photo-rules");
      await page.getByLabel("选择照片").setInputFiles(join(files, "portrait.jpg"));
      await page.getByRole("button", { name: "上传照片" }).click();
      await page.getByText("照片已保存").waitFor();
      const size = await page.locator("img.photo-preview").evaluate((img) => [img.naturalWidth, img.naturalHeight]);
      assert.deepEqual(size, [480, 640]);
      await page.getByRole("button", { name: "重新上传" }).waitFor();
      await v.check("photo-saved");
      assert.equal(server.sql(`SELECT p.set_by FROM candidates c JOIN photos p ON p.photo_key = c.photo WHERE c.KH = '${kh}'`), "web");

      // A file that is no photo: refused with its reason, the saved photo kept.
      execFileSync("convert", ["-size", "60x80", "xc:white", join(files, "not-a-photo.gif")]);
      execFileSync("cp", [join(files, "not-a-photo.gif"), join(files, "renamed.jpg")]);
      await page.getByLabel("选择新照片").setInputFiles(join(files, "renamed.jpg"));
      await page.getByRole("button", { name: "重新上传" }).click();
      await page.locator(".error-summary").getByText(/GIF/).waitFor();
      await v.check("photo-refused");

      // 我的报名: the photo, then the ticket as PDF and as a page to print.
      await page.goto(`${server.url}/me`);
      await page.locator("img.photo-preview").waitFor();
      await v.check("my-registration-documents");
      const ticket = await downloadText(page, page.getByRole("link", { name: "下载准考证（PDF）" }), `ticket-${tag}.pdf`);
      assert.equal(ticket.file, `准考证-${kh}.pdf`);
      for (const expected of ["准考证", "林书瑶", String(kh), sfz, "霁川市实验中学", "贴收费单据处"])
        assert.ok(ticket.text.includes(expected), `${expected} in ${ticket.text}`);
      await page.getByRole("link", { name: "在浏览器中打印准考证" }).click();
      await page.locator(".ticket-sheet").waitFor();
      await v.check("ticket-page");
      await page.emulateMedia({ media: "print" });
      assert.equal(await page.locator(".masthead").isVisible(), false);
      await page.emulateMedia({ media: "screen" });
    } finally {
      await v.context.close();
    }
  });
}
