// scripts/web-cluster.sh for a test: nginx in front of N servers on one PostgreSQL, on 127.0.0.1, dying
// with the test (setpriv --pdeathsig: SIGTERM, so that the script stops what it started and removes
// its folder).
import { spawn, execFileSync } from "node:child_process";
import { readFileSync } from "node:fs";
import { join, resolve, dirname } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const script = resolve(here, "../../scripts/web-cluster.sh");

export async function startCluster({ servers = 2, settings = {} } = {}) {
  const args = ["--pdeathsig", "SIGTERM", "--", script, "--servers", String(servers), "--instance-names"];
  for (const [key, value] of Object.entries(settings)) args.push("--set", `${key}=${value}`);
  const child = spawn("setpriv", args, { stdio: ["pipe", "pipe", "pipe"] });
  let output = "";
  child.stderr.on("data", (chunk) => (output += chunk.toString()));
  const lines = await new Promise((resolveLines, reject) => {
    const timer = setTimeout(() => reject(new Error(`the cluster did not start:\n${output}`)), 90000);
    child.stdout.on("data", (chunk) => {
      output += chunk.toString();
      if (/^web-cluster: ready$/m.test(output)) {
        clearTimeout(timer);
        resolveLines(output.split("\n"));
      }
    });
    child.on("exit", (code) => reject(new Error(`the cluster ended with ${code}:\n${output}`)));
  });
  const field = (re) => lines.map((l) => l.match(re)).filter(Boolean);
  const dir = field(/^web-cluster: dir (.+)$/)[0][1];
  const connection = field(/^web-cluster: postgresql \d+ port \d+ connection "(.+)"$/)[0][1];
  const nginx = field(/^web-cluster: nginx pid (\d+) url (\S+) certificate (\S+)$/)[0];
  const list = field(/^web-cluster: server (\d+) pid (\d+) web (\d+) log (\S+)$/).map((m) => ({
    name: `server-${m[1]}`,
    pid: Number(m[2]),
    port: Number(m[3]),
    log: m[4],
    logText: () => readFileSync(m[4], "utf8"),
  }));
  const url = new URL(nginx[2]);
  return {
    dir,
    servers: list,
    host: url.hostname,
    port: Number(url.port),
    ca: readFileSync(nginx[3]),
    upstreamCa: readFileSync(join(dir, "upstream.crt")),
    // One statement on the cluster's database; the rows as lines of cells separated by |.
    sql(statement) {
      return execFileSync("psql", ["-X", "-q", "-A", "-t", "-v", "ON_ERROR_STOP=1", connection, "-c", statement], {
        encoding: "utf8",
      }).trim();
    },
    async stop() {
      child.stdin.end();
      await new Promise((r) => (child.exitCode !== null ? r() : child.on("exit", r)));
    },
  };
}
