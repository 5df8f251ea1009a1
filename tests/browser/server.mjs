// The real talentreg-server for the browser journeys: its own folder, settings and SQLite file, the
// web front on a free port of 127.0.0.1, dying with the test (setpriv --pdeathsig).
import { spawn, execFileSync } from "node:child_process";
import { mkdtempSync, writeFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { randomBytes } from "node:crypto";
import { join, resolve, dirname } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
export const serverExe =
  process.env.TALENTREG_SERVER_EXE || resolve(here, "../../build/server/talentreg-server");

export async function startServer(extra = {}) {
  const dir = mkdtempSync(join(tmpdir(), "talentreg-web-"));
  const settings = {
    "server/listen": "127.0.0.1",
    "server/port": "0",
    "tls/enabled": "false",
    "calendar/registrationDeadline": "2100-01-01T00:00:00",
    "calendar/scoreStart": "2000-01-01T00:00:00",
    "web/enabled": "true",
    "web/listen": "127.0.0.1",
    "web/port": "0",
    ...extra,
  };
  const groups = {};
  for (const [key, value] of Object.entries(settings)) {
    const [group, name] = key.split("/");
    (groups[group] ??= []).push(`${name}=${value}`);
  }
  const ini = Object.entries(groups)
    .map(([g, lines]) => `[${g}]\n${lines.join("\n")}\n`)
    .join("\n");
  const config = join(dir, "talentreg-server.ini");
  writeFileSync(config, ini, { mode: 0o600 });

  // The candidate computers' account: the server serves nothing without one.
  execFileSync(serverExe, ["set-password", "--user", "talentreg-browser", "--config", config], {
    input: `${randomBytes(18).toString("base64url")}\n`,
    stdio: ["pipe", "ignore", "inherit"],
  });

  const child = spawn("setpriv", ["--pdeathsig", "SIGKILL", "--", serverExe, "serve", "--config", config], {
    stdio: ["ignore", "pipe", "pipe"],
  });
  let output = "";
  child.stderr.on("data", (chunk) => (output += chunk.toString()));
  const webPort = await new Promise((resolvePort, reject) => {
    const timer = setTimeout(() => reject(new Error(`server did not start:\n${output}`)), 20000);
    child.stdout.on("data", (chunk) => {
      output += chunk.toString();
      const m = output.match(/网上报名 https:\/\/127\.0\.0\.1:(\d+)\//);
      if (m) {
        clearTimeout(timer);
        resolvePort(Number(m[1]));
      }
    });
    child.on("exit", (code) => reject(new Error(`server exited with ${code}:\n${output}`)));
  });
  const database = join(dir, "talentreg.sqlite");
  return {
    url: `https://127.0.0.1:${webPort}`,
    database,
    // A statement on the server's database, as the admission office's tools would make it.
    sql(statement) {
      return execFileSync("sqlite3", ["-cmd", ".timeout 5000", database, statement], { encoding: "utf8" }).trim();
    },
    async stop() {
      child.kill("SIGTERM");
      await new Promise((r) => (child.exitCode !== null ? r() : child.on("exit", r)));
      rmSync(dir, { recursive: true, force: true });
    },
  };
}
