#!/usr/bin/env python3
"""Idle memory of the tarnwick window against a bare WebKitGTK window showing the same sign-in
view as static HTML: the bare window with default engine settings, and drawing in software (the
engine's floor for a window that draws as Tarnwick's does). Tarnwick is also measured with each
engine switch it sets in its environment turned back: JavaScriptCore's JIT on (JSC_useJIT=1),
and the DMA-BUF renderer on (WEBKIT_DISABLE_DMABUF_RENDERER=0).

Memory is the PSS of the whole process tree (UI, web and network processes), summed from
/proc/PID/smaps_rollup once the view has been painted and the tree has gone idle. In each run all
the programs run at once, each on an Xvfb server of its own, and are sampled at the same
instants: when the machine runs short of memory (other builds filling the page cache) the engine
drops caches in every process at once, which moves one window by tens of MiB from one moment to
the next, so only programs sampled together compare. Every result is a median, over samples and
runs, of ratios taken at one instant.

usage: window_memory.py --window RELEASE_TARNWICK --bare BARE_WINDOW --snapshot-window DEV_TARNWICK
                        --out DIR [--runs N]
"""
import argparse, base64, json, os, shutil, signal, socket, statistics, subprocess, sys, tempfile
import time, urllib.request

SETTLE_S = 6.0  # after the first paint: long enough for start-up work and caches to settle


def start_xvfb():
    r, w = os.pipe()
    proc = subprocess.Popen(["Xvfb", "-displayfd", str(w), "-screen", "0", "1024x900x24",
                             "-nolisten", "tcp"], pass_fds=(w,), stderr=subprocess.DEVNULL)
    os.close(w)
    number = b""
    while not number.endswith(b"\n"):
        chunk = os.read(r, 16)
        if not chunk:
            raise SystemExit("Xvfb did not start")
        number += chunk
    os.close(r)
    return proc, ":" + number.decode().strip()


def children_of():
    tree = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        ppid = int(stat[stat.rindex(")") + 2:].split()[1])
        tree.setdefault(ppid, []).append(int(entry))
    return tree


def tree_pss_kib(root):
    tree, todo, total, names = children_of(), [root], 0, []
    while todo:
        pid = todo.pop()
        todo.extend(tree.get(pid, []))
        try:
            with open(f"/proc/{pid}/smaps_rollup") as f:
                for line in f:
                    if line.startswith("Pss:"):
                        total += int(line.split()[1])
            with open(f"/proc/{pid}/comm") as f:
                names.append(f.read().strip())
        except OSError:
            pass
    return total, sorted(names)


def private_env(home, display):
    env = {k: v for k, v in os.environ.items() if k in ("PATH", "LANG", "LC_ALL")}
    env.update(HOME=home, XDG_DATA_HOME=f"{home}/data", XDG_CONFIG_HOME=f"{home}/config",
               XDG_CACHE_HOME=f"{home}/cache", XDG_RUNTIME_DIR=f"{home}/run", DISPLAY=display,
               NO_AT_BRIDGE="1")
    os.makedirs(f"{home}/run", mode=0o700)
    return env


def screenshot(display, path):
    subprocess.run(["import", "-display", display, "-window", "root", path], check=True)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def call(port, method, path, body=None):
    req = urllib.request.Request(f"http://127.0.0.1:{port}{path}", method=method,
                                 data=None if body is None else json.dumps(body).encode(),
                                 headers={"Content-Type": "application/json"})
    with urllib.request.urlopen(req, timeout=60) as res:
        return json.loads(res.read())["value"]


# Runs in the window once the sign-in view shows: the painted DOM with its style sheets inlined
# and its images as data URLs, without scripts.
SNAPSHOT_JS = r"""
const done = arguments[arguments.length - 1];
(async () => {
  const css = [...document.styleSheets].map(s => [...s.cssRules].map(r => r.cssText).join('\n'));
  const doc = document.documentElement.cloneNode(true);
  doc.querySelectorAll('script, link, style').forEach(e => e.remove());
  const types = {svg: 'image/svg+xml', png: 'image/png', ico: 'image/x-icon'};
  for (const img of doc.querySelectorAll('img')) {
    const type = types[img.src.split('.').pop()] || 'application/octet-stream';
    const blob = new Blob([await (await fetch(img.src)).arrayBuffer()], {type});
    img.src = await new Promise(ok => { const r = new FileReader(); r.onload = () => ok(r.result);
                                        r.readAsDataURL(blob); });
  }
  const style = document.createElement('style');
  style.textContent = css.join('\n');
  doc.querySelector('head').appendChild(style);
  done('<!DOCTYPE html>\n' + doc.outerHTML);
})().catch(e => done('error: ' + e));
"""


def snapshot_signin(dev_window, display, out_html):
    home = tempfile.mkdtemp(prefix="tarnwick-bench-")
    port = free_port()
    env = private_env(home, display)
    env["TARNWICK_AUTOMATION"] = "1"
    env["ASAN_OPTIONS"] = "detect_leaks=0"
    driver = subprocess.Popen(["WebKitWebDriver", f"--port={port}"], env=env,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        for _ in range(100):
            try:
                urllib.request.urlopen(f"http://127.0.0.1:{port}/status", timeout=1)
                break
            except OSError:
                time.sleep(0.1)
        caps = {"capabilities": {"alwaysMatch": {"webkitgtk:browserOptions":
                                                 {"binary": dev_window}}}}
        sid = call(port, "POST", "/session", caps)["sessionId"]
        for _ in range(200):
            if call(port, "POST", f"/session/{sid}/execute/sync",
                    {"script": "return !!document.querySelector('input[type=email]')",
                     "args": []}):
                break
            time.sleep(0.1)
        else:
            raise SystemExit("the sign-in view did not appear in the dev window")
        html = call(port, "POST", f"/session/{sid}/execute/async", {"script": SNAPSHOT_JS,
                                                                   "args": []})
        if html.startswith("error: "):
            raise SystemExit("snapshot failed: " + html)
        call(port, "DELETE", f"/session/{sid}")
    finally:
        driver.terminate()
        driver.wait()
        shutil.rmtree(home, ignore_errors=True)
    with open(out_html, "w") as f:
        f.write(html)


def measure_together(programs, displays, shots):
    """Starts every program at once, each on its display, and samples their trees together.
    Returns one {name: MiB} per sample and the process names of each tree."""
    homes, procs = [], []
    try:
        for (name, argv, wait_line, extra_env), display in zip(programs, displays):
            home = tempfile.mkdtemp(prefix="tarnwick-bench-")
            homes.append(home)
            env = private_env(home, display)
            env.update(extra_env)
            procs.append(subprocess.Popen(argv, env=env, stdout=subprocess.PIPE,
                                          stderr=subprocess.DEVNULL, text=True))
        for (name, argv, wait_line, extra_env), proc in zip(programs, procs):
            if wait_line:
                for line in proc.stdout:
                    if line.strip() == wait_line:
                        break
        time.sleep(SETTLE_S)
        samples, names = [], {}
        for _ in range(3):
            sample = {}
            for (name, *_), proc in zip(programs, procs):
                kib, names[name] = tree_pss_kib(proc.pid)
                sample[name] = kib / 1024.0
            samples.append(sample)
            time.sleep(0.5)
        for display, shot in zip(displays, shots):
            screenshot(display, shot)
        return samples, names
    finally:
        for proc in procs:
            proc.send_signal(signal.SIGTERM)
        for proc in procs:
            try:
                proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()
        for home in homes:
            shutil.rmtree(home, ignore_errors=True)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--window", required=True)
    ap.add_argument("--bare", required=True)
    ap.add_argument("--snapshot-window", required=True)
    ap.add_argument("--out", required=True)
    ap.add_argument("--runs", type=int, default=3)
    args = ap.parse_args()
    os.makedirs(args.out, exist_ok=True)
    programs = [
        ("bare", [args.bare, None], "loaded", {}),
        ("bare_software", [args.bare, "--software", None], "loaded", {}),
        ("window", [args.window], None, {}),
        ("window_jit_on", [args.window], None, {"JSC_useJIT": "1"}),
        ("window_dmabuf_on", [args.window], None, {"WEBKIT_DISABLE_DMABUF_RENDERER": "0"}),
    ]
    servers = [start_xvfb() for _ in programs]
    try:
        html = os.path.join(args.out, "signin.html")
        snapshot_signin(args.snapshot_window, servers[0][1], html)
        programs = [(n, [html if a is None else a for a in argv], w, e) for n, argv, w, e in programs]
        displays = [d for _, d in servers]
        per_sample, mib = [], {name: [] for name, *_ in programs}
        for i in range(args.runs):
            samples, names = measure_together(
                programs, displays, [os.path.join(args.out, f"{n}-{i}.png") for n, *_ in programs])
            per_sample.extend(samples)
            for name in mib:
                mib[name].append(statistics.median(x[name] for x in samples))
            print(f"run {i + 1}: " + ", ".join(f"{n} {mib[n][-1]:.0f} MiB ({' '.join(names[n])})"
                                               for n in mib), file=sys.stderr)

        def ratio(a, b):
            return round(statistics.median(x[a] / x[b] for x in per_sample), 3)

        print(json.dumps({"runs": args.runs, "samples": len(per_sample),
                          "median_mib": {n: round(statistics.median(v), 1) for n, v in mib.items()},
                          "ratio": ratio("window", "bare"),
                          "vs_software": {n: ratio(n, "bare_software") for n in mib},
                          "all_runs": {n: [round(x, 1) for x in v] for n, v in mib.items()}}))
    finally:
        for xvfb, _ in servers:
            xvfb.terminate()
            xvfb.wait()


if __name__ == "__main__":
    main()
