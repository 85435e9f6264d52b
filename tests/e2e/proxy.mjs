// A loopback TCP proxy in front of the server that can black-hole its traffic: while cut, every
// connection stays open and bytes in either direction are dropped, as on a dead Wi-Fi link.
import net from 'node:net';

export class BlackHoleProxy {
  constructor(targetPort) {
    this.targetPort = targetPort;
    this.cut = false;
    this.sockets = new Set();
  }

  get base() { return `http://127.0.0.1:${this.port}`; }

  start() {
    this.server = net.createServer((client) => {
      const upstream = net.connect(this.targetPort, '127.0.0.1');
      for (const [from, to] of [[client, upstream], [upstream, client]]) {
        this.sockets.add(from);
        from.on('data', (chunk) => { if (!this.cut) to.write(chunk); });
        from.on('close', () => { this.sockets.delete(from); to.destroy(); });
        from.on('error', () => to.destroy());
      }
    });
    return new Promise((resolve) => this.server.listen(0, '127.0.0.1', () => { this.port = this.server.address().port; resolve(this); }));
  }

  /** Drops every byte from now on, without closing anything. */
  blackHole() { this.cut = true; }
  restore() { this.cut = false; }

  close() {
    for (const s of this.sockets) s.destroy();
    return new Promise((resolve) => this.server.close(resolve));
  }
}
