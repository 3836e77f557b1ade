#!/usr/bin/env python3
"""(e) Each people's subcommand of tarnwick-cli against its floor: curl sending the fewest
requests the subcommand's task needs (listed in FLOORS below), on one kept-alive connection.
relay-sim over HTTPS with --latency, a signed-in session in a temporary home. Wall time and peak
resident memory of the whole process, median of N runs, runs of the two alternating; requests
and connections as relay-sim counted them.

Both trust the same store: tarnwick-cli is a release build with dev overrides (it honours
TARNWICK_SERVICE_ROOT) and reads the system CA bundle, which in a private mount namespace has the
simulator's certificate appended; curl runs through the same namespace and is given that very
bundle with --cacert. At scale, `keys` also lists a group of 10,000 keys (100 pages of 100).

usage: cli_bench.py --cli HOOKED_TARNWICK_CLI --relay-sim RELAY_SIM [--latency MS] [--reps N]
Prints one JSON object on stdout.
"""
import argparse, json, os, shutil, ssl, statistics, subprocess, sys, tempfile, time, urllib.request

SYSTEM_BUNDLE = "/etc/ssl/certs/ca-certificates.crt"
DEMO_DATA = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools", "relay-sim",
                         "demo-data.json")
EMAIL, PASSWORD = "demo@tarnwick.example", "tarnwick-demo-2026"
BIG_GROUP, BIG_KEYS = 900, 10000


def key_page(group, page):
    return ("GET", "/api/v1/keys", f"page={page}&page_size=100&group_id={group}", "token")


# The fewest requests each task needs, given the ids on its command line:
#   status       who is signed in
#   groups       the account's groups
#   keys G       the group's key pages
#   models G K   the groups (the group and its platform), the key (its secret), its models
#   create-key G the groups (the group and its platform), the group's key pages (its "Brivane"
#                key is there, so nothing is created)
#   apply        the account (the balance shown), the groups, the key, its models (--model must
#                be one of them)
def floors(ids):
    o, a, ok, ak = ids["openai"], ids["anthropic"], ids["openai_key"], ids["anthropic_key"]
    groups = ("GET", "/api/v1/groups/available", "", "token")
    return {
        "status": [("GET", "/api/v1/auth/me", "", "token")],
        "groups": [groups],
        "keys": [key_page(o, 1)],
        "keys, 10,000 in the group": [key_page(BIG_GROUP, p) for p in range(1, BIG_KEYS // 100 + 1)],
        "models": [groups, ("GET", f"/api/v1/keys/{ok}", "", "token"),
                   ("GET", "/v1/models", "", ("key", ok))],
        "create-key": [groups, key_page(a, 1)],
        "apply claude-code": [("GET", "/api/v1/auth/me", "", "token"), groups,
                              ("GET", f"/api/v1/keys/{ak}", "", "token"),
                              ("GET", "/v1/models", "", ("key", ak))],
    }


class Relay:
    def __init__(self, binary, work, latency, data):
        self.cert, key = os.path.join(work, "cert.pem"), os.path.join(work, "key.pem")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key,
                        "-out", self.cert, "-days", "2", "-subj", "/CN=127.0.0.1", "-addext",
                        "subjectAltName=IP:127.0.0.1,DNS:localhost"], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.bundle = os.path.join(work, "bundle.pem")
        with open(self.bundle, "w") as out, open(SYSTEM_BUNDLE) as system, open(self.cert) as own:
            out.write(system.read() + own.read())
        self.proc = subprocess.Popen([binary, "--cert", self.cert, "--key", key, "--latency",
                                      str(latency), "--data", data], stdout=subprocess.PIPE,
                                     text=True)
        for line in self.proc.stdout:
            if line.startswith("listening on "):
                self.root = line.split()[-1]
                break
        else:
            raise SystemExit("relay-sim did not start")
        self.ctx = ssl.create_default_context(cafile=self.cert)

    def admin(self, method, path, body=None, token=None):
        headers = {"Content-Type": "application/json"}
        if token:
            headers["Authorization"] = "Bearer " + token
        req = urllib.request.Request(self.root + path, method=method, headers=headers,
                                     data=None if body is None else json.dumps(body).encode())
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


def with_big_group(work):
    """The demo data, and a group of the demo account with BIG_KEYS usable keys."""
    with open(DEMO_DATA) as f:
        data = json.load(f)
    data["groups"].append({"id": BIG_GROUP, "name": "10000 keys", "platform": "openai",
                           "models": ["gpt-5.1"]})
    demo = next(a for a in data["accounts"] if a["email"] == EMAIL)
    if "groups" in demo:
        demo["groups"].append(BIG_GROUP)
    demo["keys"] += [{"id": 900000 + i, "key": "sk-bench-%044x" % i, "name": f"key {i}",
                      "group_id": BIG_GROUP, "status": "active", "expires_at": None, "quota": 0,
                      "quota_used": 0} for i in range(BIG_KEYS)]
    path = os.path.join(work, "data.json")
    with open(path, "w") as f:
        json.dump(data, f)
    return path


def timed(wrap, argv, env):
    """Wall time and peak resident memory (KiB) of one run. GNU time starts the program from a
    small process of its own: a child forked from this Python process would count Python's
    resident set as its own peak."""
    with tempfile.NamedTemporaryFile("r") as peak, tempfile.TemporaryFile("w+") as err:
        t = time.perf_counter()
        rc = subprocess.run(wrap + ["/usr/bin/time", "-f", "%M", "-o", peak.name] + argv, env=env,
                            stdout=subprocess.DEVNULL, stderr=err).returncode
        elapsed = time.perf_counter() - t
        err.seek(0)
        return elapsed, int(peak.read().split()[-1]), rc, err.read()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--cli", required=True)
    ap.add_argument("--relay-sim", required=True)
    ap.add_argument("--latency", type=int, default=50)
    ap.add_argument("--reps", type=int, default=5)
    args = ap.parse_args()
    work = tempfile.mkdtemp(prefix="tarnwick-bench-")
    relay = Relay(args.relay_sim, work, args.latency, with_big_group(work))
    try:
        home = os.path.join(work, "home")
        os.makedirs(os.path.join(home, "run"), mode=0o700)
        env = {k: v for k, v in os.environ.items() if k in ("PATH", "LANG", "LC_ALL")}
        env.update(HOME=home, XDG_DATA_HOME=f"{home}/data", XDG_CONFIG_HOME=f"{home}/config",
                   XDG_CACHE_HOME=f"{home}/cache", XDG_RUNTIME_DIR=f"{home}/run",
                   CLAUDE_CONFIG_DIR=f"{home}/claude", TARNWICK_SERVICE_ROOT=relay.root)
        # Both programs see the system bundle with the relay's certificate appended.
        script = f'mount --bind "$1" {SYSTEM_BUNDLE} && shift && exec "$@"'
        wrap = ["unshare", "-m", "sh", "-c", script, "sh", relay.bundle]

        def cli(*words, stdin=None):
            r = subprocess.run(wrap + [args.cli, *words], env=env, input=stdin,
                               capture_output=True, text=True)
            if r.returncode != 0:
                raise SystemExit(f"tarnwick-cli {' '.join(words)} failed: {r.stderr.strip()}")
            return r.stdout

        cli("login", "--email", EMAIL, "--password-stdin", stdin=PASSWORD + "\n")
        groups = json.loads(cli("groups", "--json"))["groups"]
        openai = next(g for g in groups if g["platform"].strip().lower() == "openai")["id"]
        anthropic = next(g for g in groups if g["platform"].strip().lower() == "anthropic")["id"]
        okey = json.loads(cli("keys", str(openai), "--json"))["keys"][0]["id"]
        akey = json.loads(cli("keys", str(anthropic), "--json"))["keys"][0]["id"]
        amodel = json.loads(cli("models", str(anthropic), str(akey), "--platform", "anthropic",
                                "--json"))["models"][0]
        subcommands = [
            ("status", ["status"]),
            ("groups", ["groups"]),
            ("keys", ["keys", str(openai)]),
            ("keys, 10,000 in the group", ["keys", str(BIG_GROUP)]),
            ("models", ["models", str(openai), str(okey), "--platform", "openai"]),
            ("create-key", ["create-key", str(anthropic), "--platform", "anthropic"]),
            ("apply claude-code", ["apply", "claude-code", "--group", str(anthropic), "--key",
                                   str(akey), "--model", amodel, "--yes"]),
        ]
        # A token for curl of its own, so curl needs no sign-in of its own in the timed part,
        # and the key secrets the gateway requests carry, fetched before the timed part.
        token = relay.admin("POST", "/api/v1/auth/login",
                            {"email": EMAIL, "password": PASSWORD})["data"]["access_token"]
        secrets = {k: relay.admin("GET", f"/api/v1/keys/{k}", token=token)["data"]["key"]
                   for k in (okey, akey)}
        floor = floors({"openai": openai, "anthropic": anthropic, "openai_key": okey,
                        "anthropic_key": akey})
        relay.take()

        rows = []
        for name, words in subcommands:
            curl_argv = ["curl", "-s", "--fail-with-body"]
            for i, (method, path, query, auth) in enumerate(floor[name]):
                if i:
                    curl_argv.append("--next")
                curl_argv += ["-o", "/dev/null", "--cacert", relay.bundle]
                bearer = token if auth == "token" else secrets[auth[1]]
                curl_argv += ["-H", f"Authorization: Bearer {bearer}", "-X", method]
                curl_argv.append(relay.root + path + ("?" + query if query else ""))
            cli(*words)  # once untimed, so a first run's one-off work is not counted
            sent, counts = relay.take()
            cli_runs, curl_runs = [], []
            for _ in range(args.reps):
                elapsed, peak, rc, err = timed(wrap, [args.cli, *words], env)
                if rc != 0:
                    raise SystemExit(f"tarnwick-cli {' '.join(words)} failed: {err.strip()}")
                cli_runs.append((elapsed, peak))
                relay.take()
                elapsed, peak, rc, err = timed(wrap, curl_argv, env)
                if rc != 0:
                    raise SystemExit(f"curl for {name} failed ({rc}): {err.strip()}")
                curl_runs.append((elapsed, peak))
                _, curl_counts = relay.take()
            cli_ms = statistics.median(t for t, _ in cli_runs) * 1000
            curl_ms = statistics.median(t for t, _ in curl_runs) * 1000
            cli_kib = statistics.median(m for _, m in cli_runs)
            curl_kib = statistics.median(m for _, m in curl_runs)
            rows.append({"subcommand": name, "requests": len(sent),
                         "paths": [r["method"] + " " + r["path"] for r in sent],
                         "fewest_requests": len(floor[name]),
                         "connections": counts["connections"],
                         "curl_connections": curl_counts["connections"],
                         "cli_ms": round(cli_ms), "curl_ms": round(curl_ms),
                         "ratio": round(cli_ms / curl_ms, 2),
                         "cli_peak_mib": round(cli_kib / 1024, 1),
                         "curl_peak_mib": round(curl_kib / 1024, 1),
                         "memory_ratio": round(cli_kib / curl_kib, 2)})
            print(f"{name}: {rows[-1]['ratio']}x", file=sys.stderr)
        print(json.dumps({"latency_ms": args.latency, "reps": args.reps, "rows": rows},
                         ensure_ascii=False))
    finally:
        relay.stop()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
