"""A site of another origin for the browser tests: a web server of its own on
127.0.0.1 (a free port), in a thread, whose answer to a GET a function of the
request gives. It remembers every path asked for."""
import http.server
import threading


class Site:
    def __init__(self, answer):
        """answer(request) gives the body (bytes) and its Content-Type for
        the request handler `request` (its path, its headers)."""
        self.paths = []
        site = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                site.paths.append(self.path)
                body, ctype = answer(self)
                self.send_response(200)
                self.send_header("Content-Type", ctype)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.port = self.server.server_address[1]
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def stop(self):
        self.server.shutdown()
        self.server.server_close()
