// Debian's Chromium, driven by playwright-core, with axe-core run on every page.
import { chromium } from "playwright-core";
import { readFileSync, mkdirSync, existsSync, rmSync } from "node:fs";
import { createRequire } from "node:module";
import { join, resolve, dirname } from "node:path";
import { fileURLToPath } from "node:url";
import assert from "node:assert/strict";

const require = createRequire(import.meta.url);
const axeSource = readFileSync(require.resolve("axe-core/axe.min.js"), "utf8");
const here = dirname(fileURLToPath(import.meta.url));
export const screenshots = process.env.TALENTREG_SCREENSHOTS || resolve(here, "../../build/browser-screenshots");
// Each run's screenshots alone, so the folder shows what this run saw.
rmSync(screenshots, { recursive: true, force: true });

// The wrapper in /usr/bin misreads its environment here; the binary itself is started directly.
function chromiumPath() {
  for (const candidate of [process.env.CHROMIUM, "/usr/lib/chromium/chromium", "/usr/bin/chromium"]) {
    if (candidate && existsSync(candidate)) return candidate;
  }
  throw new Error("Chromium not found: install Debian's chromium or set CHROMIUM");
}

export async function launch() {
  return chromium.launch({
    executablePath: chromiumPath(),
    headless: true,
    args: [
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
    ],
  });
}

export const viewports = {
  phone: { width: 375, height: 667 },
  desktop: { width: 1280, height: 800 },
};

// One visitor: a context of its own (cookies), at one size, with or without JavaScript.
export async function visitor(browser, { viewport, javaScript = true, name }) {
  const context = await browser.newContext({
    viewport,
    javaScriptEnabled: javaScript,
    ignoreHTTPSErrors: true, // the server's own certificate, made for the test
    locale: "zh-CN",
  });
  // axe is the test's, not the page's: added by the browser before each document, so the page's own
  // policy (no script but its own) is not loosened for it.
  await context.addInitScript({ content: axeSource });
  const page = await context.newPage();
  const problems = [];
  page.on("console", (m) => {
    if (m.type() === "error") problems.push(m.text());
  });
  page.on("pageerror", (e) => problems.push(String(e)));
  let step = 0;
  mkdirSync(screenshots, { recursive: true });
  return {
    page,
    context,
    problems,
    // Checks the page as a candidate meets it: no accessibility violation (WCAG 2.1 AA), one
    // column that needs no sideways scrolling, the language; then keeps a screenshot of it.
    // `status`: the page's own status when it is not 2xx, which the browser reports as an error.
    async check(label, { status } = {}) {
      step += 1;
      const file = join(screenshots, `${name}-${String(step).padStart(2, "0")}-${label}.png`);
      await page.screenshot({ path: file, fullPage: true });
      const lang = await page.locator("html").getAttribute("lang");
      assert.equal(lang, "zh-CN");
      const width = await page.evaluate(() => [document.documentElement.scrollWidth, window.innerWidth]);
      assert.ok(width[0] <= width[1], `${label}: ${width[0]} px wide in a ${width[1]} px window`);
      if (javaScript) await axe(page, label);
      const own = status ? `the server responded with a status of ${status}` : null;
      const reported = problems.filter((p) => !own || !p.includes(own));
      problems.length = 0;
      assert.deepEqual(reported, [], `${label}: the page reported errors`);
    },
  };
}

async function axe(page, label) {
  const results = await page.evaluate(() =>
    window.axe.run(document, {
      runOnly: { type: "tag", values: ["wcag2a", "wcag2aa", "wcag21a", "wcag21aa"] },
      resultTypes: ["violations"],
    }),
  );
  const found = results.violations.map((v) => `${v.id}: ${v.nodes.map((n) => n.target.join(" ")).join(", ")}`);
  assert.deepEqual(found, [], `${label}: axe found violations`);
}
