// The web front as deployed for a city: nginx (packaging/nginx/talentreg-web.conf) in front of two
// servers on one PostgreSQL, started by scripts/web-cluster.sh. A browser's consecutive requests
// reach different servers, one server dies in the middle of registrations, and the throttles see
// the candidate behind the proxy.
import { test } from "node:test";
import assert from "node:assert/strict";
import { startCluster } from "./cluster.mjs";
import { Browser, codeOf, examNumber, fillIn } from "./browser.mjs";

const tooMany = /请在 \d\d:\d\d 后再试/;
const refused = "准考证号或查询码不正确";

test("a journey whose consecutive requests reach different servers", async () => {
  const cluster = await startCluster();
  try {
    const b = new Browser(cluster, { address: "127.0.0.2" });
    await b.get("/");
    await fillIn(b, 1);
    const cookieBeforeSubmit = b.cookie;
    const tokenBeforeSubmit = b.csrf;
    const done = await b.post("/register/submit", { website: "" });
    assert.equal(done.status, 200, done.text.slice(0, 300));
    const code = codeOf(done);
    assert.match(code, /^[2-9A-HJKMNP-Z]{5}-[2-9A-HJKMNP-Z]{5}$/);

    // The lost answer's submit sent again, as a reload does, to whichever server nginx picks: the
    // key made at consent holds across servers.
    const replays = new Set();
    for (let i = 0; i < 2; i++) {
      b.cookie = cookieBeforeSubmit;
      const again = await b.post("/register/submit", { website: "", csrf: tokenBeforeSubmit });
      assert.equal(again.status, 200);
      assert.match(again.text, /这份报名已经提交过了/);
      assert.doesNotMatch(again.text, new RegExp(code));
      replays.add(again.instance);
    }
    assert.equal(replays.size, 2, "both servers saw the replayed submit");
    assert.equal(cluster.sql(`SELECT count(*) FROM candidates WHERE kh = '${examNumber(1)}'`), "1");
    assert.equal(cluster.sql("SELECT count(*) FROM audit WHERE action = 'insert' AND result = 'applied'"), "1");

    // Signing in, and the page behind it, whichever server answers.
    await b.get("/sign-in");
    const signIn = await b.post("/sign-in", { KH: examNumber(1), code });
    assert.equal(signIn.location, "/me");
    const me = await b.get("/me");
    assert.equal(me.status, 200);
    assert.match(me.text, /王子涵/);

    // Every form was posted with the token of a page, and most of them to the other server than the
    // one that made the page; each was taken.
    const seen = b.served.map(([, instance]) => instance);
    assert.deepEqual(new Set(seen), new Set(["server-1", "server-2"]));
    let crossed = 0;
    for (let i = 1; i < b.served.length; i++) {
      if (b.served[i][0].startsWith("POST") && seen[i] !== seen[i - 1]) crossed++;
    }
    assert.ok(crossed >= 4, `forms posted to the other server than their page's: ${crossed}\n${b.served.join("\n")}`);

    // A forged token is refused on every server, whichever made the session.
    for (let i = 0; i < 2; i++) {
      const forged = await b.post("/me/contact", { school: "X", tel: "1", addr: "Y", csrf: "A".repeat(43) });
      assert.doesNotMatch(forged.text, /已保存/);
    }
    assert.equal(cluster.sql(`SELECT school FROM candidates WHERE kh = '${examNumber(1)}'`), "城南中学");

    // The exam number's wait is counted in the database: wrong codes spread over both servers add up.
    const wrong = new Set();
    await b.get("/sign-in");
    for (let i = 0; i < 5; i++) {
      const p = await b.post("/sign-in", { KH: examNumber(1), code: "2222222222" });
      assert.match(p.text, new RegExp(refused));
      wrong.add(p.instance);
    }
    assert.equal(wrong.size, 2, "both servers counted wrong codes");
    await b.get("/sign-in");
    const blocked = await b.post("/sign-in", { KH: examNumber(1), code });
    assert.match(blocked.text, tooMany);
    b.close();
  } finally {
    await cluster.stop();
  }
});

test("a server killed in the middle of registrations loses and doubles nothing", async (t) => {
  // Many registrations from each address: not what the hourly limit is about here.
  const cluster = await startCluster({ settings: { "web/registrationsPerHour": "1000000" } });
  try {
    const browsers = 12;
    const answered = new Map(); // serial -> what the browser was finally told
    const afterKill = [];
    let killed = false;
    let serial = 1000;
    let gatewayErrors = 0;
    const worker = async (w) => {
      const b = new Browser(cluster, { address: `127.0.1.${w + 2}` });
      const until = Date.now() + 6000;
      while (Date.now() < until) {
        const mine = serial++;
        try {
          await fillIn(b, mine, { pages: false });
          const before = b.cookie;
          const token = b.csrf;
          let p = await b.post("/register/submit", { website: "" });
          // A gateway error: the submit may or may not have been applied before the server died.
          // The browser sends it again with the same session; the key says which.
          let tries = 0;
          while (p.status === 502 && tries++ < 3) {
            gatewayErrors++;
            b.cookie = before;
            p = await b.post("/register/submit", { website: "", csrf: token });
          }
          const outcome = codeOf(p) ? "registered" : /这份报名已经提交过了/.test(p.text) ? "replayed" : `other ${p.status}`;
          answered.set(mine, outcome);
          if (killed) afterKill.push([outcome, p.instance]);
        } catch (e) {
          // The kept connection to nginx itself is not what died; note and go on.
          answered.set(mine, `error ${e.message}`);
        }
      }
      b.close();
    };
    const running = Array.from({ length: browsers }, (_, w) => worker(w));
    await new Promise((r) => setTimeout(r, 2000));
    process.kill(cluster.servers[0].pid, "SIGKILL");
    killed = true;
    await Promise.all(running);

    const outcomes = [...answered.values()];
    t.diagnostic(`${answered.size} registrations, ${gatewayErrors} submits answered 502 and sent again, ` +
      `${outcomes.filter((o) => o === "replayed").length} of them found already applied`);
    const registered = [...answered].filter(([, o]) => o === "registered").map(([s]) => examNumber(s));
    assert.ok(registered.length > 50, `registrations: ${registered.length}`);
    assert.deepEqual(outcomes.filter((o) => o !== "registered" && o !== "replayed"), []);
    // Every registration answered as done or as already done is in the table once, with one applied
    // insert in the audit; nothing else is.
    const rows = cluster.sql("SELECT kh, count(*) FROM candidates GROUP BY kh").split("\n").filter(Boolean);
    const stored = new Map(rows.map((r) => r.split("|")));
    const applied = cluster
      .sql("SELECT kh, count(*) FROM audit WHERE action = 'insert' AND result = 'applied' GROUP BY kh")
      .split("\n")
      .filter(Boolean)
      .map((r) => r.split("|"));
    for (const [s] of answered) assert.equal(stored.get(examNumber(s)), "1", `${examNumber(s)} stored once`);
    assert.equal(stored.size, answered.size);
    assert.ok(applied.every(([, n]) => n === "1"));
    assert.equal(applied.length, answered.size);
    // The other server kept serving: registrations went on, all through it.
    const doneAfter = afterKill.filter(([o]) => o === "registered");
    assert.ok(doneAfter.length > 10, `registrations after the kill: ${doneAfter.length}`);
    assert.ok(doneAfter.slice(browsers).every(([, instance]) => instance === "server-2"));
  } finally {
    await cluster.stop();
  }
});

test("throttles count the candidate behind nginx and ignore X-Forwarded-For from anyone else", async () => {
  const cluster = await startCluster({ settings: { "web/addressAttempts": "3" } });
  try {
    const signIn = async (b, serial, headers) => {
      await b.get("/sign-in");
      return b.post("/sign-in", { KH: examNumber(serial), code: "2222222222" }, headers);
    };
    // Three wrong sign-ins from one candidate's address, each for another exam number so that only
    // the address counts; the fourth waits. Claiming another address in X-Forwarded-For changes
    // nothing: nginx appends the real one, and the servers take the last.
    const a = new Browser(cluster, { address: "127.0.0.2" });
    for (let i = 0; i < 3; i++) assert.match((await signIn(a, 10 + i)).text, new RegExp(refused));
    assert.match((await signIn(a, 20, { "X-Forwarded-For": "127.0.0.77" })).text, tooMany);
    assert.match((await signIn(a, 21)).text, tooMany);

    // Another candidate behind the same nginx is not held up by the first.
    const b = new Browser(cluster, { address: "127.0.0.3" });
    assert.match((await signIn(b, 30)).text, new RegExp(refused));

    // A peer that is not a trusted proxy, straight to a server: its X-Forwarded-For is not believed,
    // it counts under its own address (and would lock out 127.0.0.3 if it were).
    const server = cluster.servers[1];
    const direct = new Browser(cluster, {
      address: "127.0.0.4",
      port: server.port,
      ca: cluster.upstreamCa,
      servername: "talentreg-web-upstream",
    });
    for (let i = 0; i < 3; i++)
      assert.match((await signIn(direct, 40 + i, { "X-Forwarded-For": "127.0.0.3" })).text, new RegExp(refused));
    assert.match((await signIn(direct, 50, { "X-Forwarded-For": "127.0.0.3" })).text, tooMany);
    assert.match((await signIn(b, 31)).text, new RegExp(refused));
    assert.match((await signIn(b, 32)).text, new RegExp(refused));

    // The servers' logs name the candidates' own addresses, never the proxy's or a claimed one.
    const logs = cluster.servers.map((s) => s.logText()).join("");
    const from = [...logs.matchAll(/网上报名拒绝了来自 (\S+) 的登录/g)].map((m) => m[1]);
    assert.deepEqual(new Set(from), new Set(["127.0.0.2", "127.0.0.3", "127.0.0.4"]));
    for (const x of [a, b, direct]) x.close();
  } finally {
    await cluster.stop();
  }
});

test("nginx passes a photo's upload and keeps every other body to the largest form", async () => {
  const cluster = await startCluster({ settings: { "web/candidatePhotos": "true" } });
  try {
    const b = new Browser(cluster, { address: "127.0.0.5" });
    const body = (bytes) => "a".repeat(bytes);
    // [path, body size, reaches a server]
    const cases = [
      ["/me/photo/upload", 200 * 1024, true],
      ["/me/photo/upload", 11 * 1024 * 1024, true],
      ["/me/photo/upload", 13 * 1024 * 1024, false],
      ["/sign-in", 200 * 1024, false],
      ["/register/contact", 20 * 1024, false],
    ];
    for (const [path, size, reaches] of cases) {
      const p = await b.request("POST", path, { body: body(size) });
      const what = `${path} with ${size} bytes: ${p.status}`;
      if (reaches) {
        assert.notEqual(p.status, 413, what);
        assert.ok(p.instance, `${what}, answered by a server`);
      } else {
        assert.equal(p.status, 413, what);
        assert.equal(p.instance, "", `${what}, answered by nginx`);
      }
      b.close();
    }
  } finally {
    await cluster.stop();
  }
});
