# A loopback RFC 3161 timestamp authority for the signing test: every POSTed query is answered by
# `openssl ts -reply` with the TSA certificate and key in FOLDER. Writes its port to PORT_FILE
# once it listens, and counts the replies it gave in FOLDER/replies.
#   python3 timestamp_authority.py FOLDER PORT_FILE
import http.server
import os
import subprocess
import sys
import tempfile

folder, port_file = sys.argv[1], sys.argv[2]


class Handler(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        query = self.rfile.read(int(self.headers.get("Content-Length", 0)))
        with tempfile.TemporaryDirectory() as work:
            asked, reply = os.path.join(work, "q.tsq"), os.path.join(work, "r.tsr")
            with open(asked, "wb") as f:
                f.write(query)
            done = subprocess.run(
                ["openssl", "ts", "-reply", "-config", "tsa.cnf", "-queryfile", asked,
                 "-inkey", "tsa.key", "-signer", "tsa.pem", "-chain", "ca.pem", "-out", reply],
                cwd=folder, capture_output=True)
            if done.returncode != 0:
                sys.stderr.write(done.stderr.decode(errors="replace"))
                self.send_response(500)
                self.end_headers()
                return
            with open(reply, "rb") as f:
                body = f.read()
        with open(os.path.join(folder, "replies"), "a") as f:
            f.write("1\n")
        self.send_response(200)
        self.send_header("Content-Type", "application/timestamp-reply")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
with open(port_file + ".tmp", "w") as f:
    f.write(str(server.server_address[1]))
os.rename(port_file + ".tmp", port_file)
server.serve_forever()
