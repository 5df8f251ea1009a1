// What a browser does with the web front, as far as these tests need: a cookie jar, one kept
// connection from an address of its own on 127.0.0.0/8, forms posted with the page's token and
// origin, redirects not followed by themselves. Each answer notes which server gave it.
import https from "node:https";

export class Browser {
  constructor(cluster, { address = "127.0.0.1", host = cluster.host, port = cluster.port, ca = cluster.ca,
                         servername = undefined } = {}) {
    this.host = host;
    this.port = port;
    this.origin = `https://${host}:${port}`;
    this.agent = new https.Agent({ keepAlive: true, maxSockets: 1, ca, localAddress: address, servername });
    this.cookie = "";
    this.csrf = "";
    this.served = []; // [method path, instance] for every answer
  }

  close() {
    this.agent.destroy();
  }

  request(method, path, { body, headers = {} } = {}) {
    const all = { Host: `${this.host}:${this.port}`, ...headers };
    if (this.cookie) all.Cookie = `__Host-talentreg=${this.cookie}`;
    if (body !== undefined) {
      all["Content-Type"] = "application/x-www-form-urlencoded";
      all["Content-Length"] = Buffer.byteLength(body);
      if (!("Origin" in headers)) all.Origin = this.origin;
    }
    return new Promise((resolvePage, reject) => {
      const req = https.request(
        { host: this.host, port: this.port, method, path, headers: all, agent: this.agent, timeout: 30000 },
        (res) => {
          const chunks = [];
          res.on("data", (c) => chunks.push(c));
          res.on("end", () => {
            const text = Buffer.concat(chunks).toString("utf8");
            for (const c of [res.headers["set-cookie"] ?? []].flat()) {
              const m = c.match(/^__Host-talentreg=([^;]*)/);
              if (m) this.cookie = /Max-Age=0/.test(c) ? "" : m[1];
            }
            const token = text.match(/name="csrf" value="([^"]+)"/);
            if (token) this.csrf = token[1];
            const instance = res.headers["x-talentreg-instance"] ?? "";
            this.served.push([`${method} ${path}`, instance]);
            resolvePage({ status: res.statusCode, text, location: res.headers.location ?? "", instance });
          });
        },
      );
      req.on("timeout", () => req.destroy(new Error(`${method} ${path}: no answer`)));
      req.on("error", reject);
      if (body !== undefined) req.write(body);
      req.end();
    });
  }

  get(path, headers) {
    return this.request("GET", path, { headers });
  }

  post(path, fields, headers) {
    const form = new URLSearchParams({ ...fields, csrf: fields.csrf ?? this.csrf }).toString();
    return this.request("POST", path, { body: form, headers });
  }
}

// A valid identity number for a serial: birth date fixed, the sequence from the serial, the check
// character as GB 11643 computes it.
export function identityNumber(serial) {
  const body = `11010520030115${String(serial % 1000).padStart(3, "0")}`;
  const weights = [7, 9, 10, 5, 8, 4, 2, 1, 6, 3, 7, 9, 10, 5, 8, 4, 2];
  const sum = [...body].reduce((s, d, i) => s + Number(d) * weights[i], 0);
  return body + "10X98765432"[sum % 11];
}

export function examNumber(serial) {
  return `2018${String(serial).padStart(8, "0")}`;
}

export function codeOf(page) {
  return page.text.match(/id="access-code">([A-Z0-9-]+)</)?.[1] ?? "";
}

// The registration as a candidate makes it, page by page; the check page's answer last.
export async function fillIn(b, serial, { pages = true } = {}) {
  const steps = [
    ["/consent", { candidate: "yes", guardian: "yes" }, "/register/identity"],
    ["/register/identity", { KH: examNumber(serial), studentname: "王子涵", sfz: identityNumber(serial), website: "" },
     "/register/subject"],
    ["/register/subject", { zhuanye: "6", website: "" }, "/register/contact"],
    ["/register/contact", { school: "城南中学", tel: "13800138000", addr: "城关区人民路1号", website: "" },
     "/register/check"],
  ];
  if (!pages) await b.get("/consent");
  for (const [path, fields, next] of steps) {
    if (pages) await b.get(path);
    let p = await b.post(path, fields);
    // A gateway error for a page's post writes nothing: the browser sends it again.
    if (p.status === 502) p = await b.post(path, fields);
    if (p.location !== next) throw new Error(`${path}: ${p.status} ${p.location} ${p.text.slice(0, 300)}`);
  }
  if (pages) await b.get("/register/check");
}
