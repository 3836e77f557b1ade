#!/usr/bin/env python3
"""(e) Each people's subcommand of tarnwick-cli against curl sending the requests that subcommand
sent, in the same order, on one kept-alive connection: relay-sim over HTTPS with --latency, a
signed-in session in a temporary home. Wall time of the whole process, median of N runs, runs of
the two alternating; requests and connections as relay-sim counted them.

tarnwick-cli is a release build with dev overrides (it honours TARNWICK_SERVICE_ROOT); it trusts
the simulator's certificate because it runs in a private mount namespace whose system CA bundle
has the certificate appended. curl gets the certificate with --cacert.

usage: cli_bench.py --cli HOOKED_TARNWICK_CLI --relay-sim RELAY_SIM [--latency MS] [--reps N]
Prints one JSON object on stdout.
"""
import argparse, json, os, shutil, ssl, statistics, subprocess, sys, tempfile, time, urllib.request

SYSTEM_BUNDLE = "/etc/ssl/certs/ca-certificates.crt"
EMAIL, PASSWORD = "demo@tarnwick.example", "tarnwick-demo-2026"


class Relay:
    def __init__(self, binary, work, latency):
        self.cert, key = os.path.join(work, "cert.pem"), os.path.join(work, "key.pem")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key,
                        "-out", self.cert, "-days", "2", "-subj", "/CN=127.0.0.1", "-addext",
                        "subjectAltName=IP:127.0.0.1,DNS:localhost"], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.bundle = os.path.join(work, "bundle.pem")
        with open(self.bundle, "w") as out, open(SYSTEM_BUNDLE) as system, open(self.cert) as own:
            out.write(system.read() + own.read())
        self.proc = subprocess.Popen([binary, "--cert", self.cert, "--key", key, "--latency",
                                      str(latency)], stdout=subprocess.PIPE, text=True)
        for line in self.proc.stdout:
            if line.startswith("listening on "):
                self.root = line.split()[-1]
                break
        else:
            raise SystemExit("relay-sim did not start")
        self.ctx = ssl.create_default_context(cafile=self.cert)

    def admin(self, method, path, body=None):
        req = urllib.request.Request(self.root + path, method=method,
                                     data=None if body is None else json.dumps(body).encode(),
                                     headers={"Content-Type": "application/json"})
        with urllib.request.urlopen(req, timeout=60, context=self.ctx) as res:
            return json.loads(res.read())

    def take(self):
        r = self.admin("GET", "/__admin/requests")["data"]
        c = self.admin("GET", "/__admin/connections")["data"]
        self.admin("DELETE", "/__admin/requests")
        return r, c

    def stop(self):
        self.proc.terminate()
        self.proc.wait()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--cli", required=True)
    ap.add_argument("--relay-sim", required=True)
    ap.add_argument("--latency", type=int, default=50)
    ap.add_argument("--reps", type=int, default=5)
    args = ap.parse_args()
    work = tempfile.mkdtemp(prefix="tarnwick-bench-")
    relay = Relay(args.relay_sim, work, args.latency)
    try:
        home = os.path.join(work, "home")
        os.makedirs(os.path.join(home, "run"), mode=0o700)
        env = {k: v for k, v in os.environ.items() if k in ("PATH", "LANG", "LC_ALL")}
        env.update(HOME=home, XDG_DATA_HOME=f"{home}/data", XDG_CONFIG_HOME=f"{home}/config",
                   XDG_CACHE_HOME=f"{home}/cache", XDG_RUNTIME_DIR=f"{home}/run",
                   CLAUDE_CONFIG_DIR=f"{home}/claude", TARNWICK_SERVICE_ROOT=relay.root)
        script = f'mount --bind "$1" {SYSTEM_BUNDLE} && shift && exec "$@"'

        def cli(*words, stdin=None):
            t = time.perf_counter()
            r = subprocess.run(["unshare", "-m", "sh", "-c", script, "sh", relay.bundle, args.cli,
                                *words], env=env, input=stdin, capture_output=True, text=True)
            elapsed = time.perf_counter() - t
            if r.returncode != 0:
                raise SystemExit(f"tarnwick-cli {' '.join(words)} failed: {r.stderr.strip()}")
            return elapsed, r.stdout

        cli("login", "--email", EMAIL, "--password-stdin", stdin=PASSWORD + "\n")
        groups = json.loads(cli("groups", "--json")[1])
        openai = next(g for g in groups if g["platform"].strip().lower() == "openai")
        anthropic = next(g for g in groups if g["platform"].strip().lower() == "anthropic")
        okeys = json.loads(cli("keys", str(openai["id"]), "--json")[1])
        akeys = json.loads(cli("keys", str(anthropic["id"]), "--json")[1])
        amodels = json.loads(cli("models", str(anthropic["id"]), str(akeys[0]["id"]), "--platform",
                                 "anthropic", "--json")[1])
        subcommands = [
            ("status", ["status"]),
            ("groups", ["groups"]),
            ("keys", ["keys", str(openai["id"])]),
            ("models", ["models", str(openai["id"]), str(okeys[0]["id"]), "--platform", "openai"]),
            ("create-key", ["create-key", str(anthropic["id"]), "--platform", "anthropic"]),
            ("apply claude-code", ["apply", "claude-code", "--group", str(anthropic["id"]), "--key",
                                   str(akeys[0]["id"]), "--model", amodels[0], "--yes"]),
        ]
        # A token for curl of its own, so curl needs no sign-in of its own in the timed part.
        login = json.loads(subprocess.run(
            ["curl", "-s", "--cacert", relay.cert, "-H", "Content-Type: application/json", "-d",
             json.dumps({"email": EMAIL, "password": PASSWORD}), relay.root + "/api/v1/auth/login"],
            capture_output=True, text=True, check=True).stdout)
        token = login["data"]["access_token"]
        relay.take()

        rows = []
        for name, words in subcommands:
            cli(*words)  # once untimed, so a first run's one-off work is not counted
            sent, counts = relay.take()
            curl_argv = ["curl", "-s", "-o", "/dev/null", "--cacert", relay.cert]
            for i, r in enumerate(sent):
                if i:
                    curl_argv.append("--next")
                    curl_argv += ["-o", "/dev/null", "--cacert", relay.cert]
                url = relay.root + r["path"] + ("?" + r["query"] if r["query"] else "")
                if r["authorization"]:
                    key = r["path"].startswith("/v1/")
                    # the gateway wants a key secret; any bearer makes the same round trip
                    curl_argv += ["-H", f"Authorization: Bearer {'sk-bench' if key else token}"]
                if r["method"] != "GET":
                    curl_argv += ["-X", r["method"], "-H", "Content-Type: application/json",
                                  "-d", "{}"]
                curl_argv.append(url)
            cli_times, curl_times = [], []
            for _ in range(args.reps):
                cli_times.append(cli(*words)[0])
                relay.take()
                t = time.perf_counter()
                # curl starts through the same namespace wrapper, so both pay for it alike
                subprocess.run(["unshare", "-m", "sh", "-c", script, "sh", relay.bundle]
                               + curl_argv, check=True)
                curl_times.append(time.perf_counter() - t)
                _, curl_counts = relay.take()
            rows.append({"subcommand": name, "requests": len(sent),
                         "paths": [r["method"] + " " + r["path"] for r in sent],
                         "connections": counts["connections"],
                         "curl_connections": curl_counts["connections"],
                         "cli_ms": round(statistics.median(cli_times) * 1000),
                         "curl_ms": round(statistics.median(curl_times) * 1000),
                         "ratio": round(statistics.median(cli_times) /
                                        statistics.median(curl_times), 2)})
            print(f"{name}: {rows[-1]['ratio']}x", file=sys.stderr)
        print(json.dumps({"latency_ms": args.latency, "reps": args.reps, "rows": rows},
                         ensure_ascii=False))
    finally:
        relay.stop()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
