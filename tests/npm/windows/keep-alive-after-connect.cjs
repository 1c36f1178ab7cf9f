// Preloaded into Windows' node.exe under wine (NODE_OPTIONS=--require): wine
// fails the connection of a TCP socket whose keep-alive was set before it
// connected ("connect UNKNOWN"), which npm's HTTP agent does for every
// request. The setting is put off until the socket has connected; Windows
// itself takes it either way.
'use strict';
const net = require('node:net');

const setKeepAlive = net.Socket.prototype.setKeepAlive;
net.Socket.prototype.setKeepAlive = function (...args) {
  if (this.connecting) {
    this.once('connect', () => setKeepAlive.apply(this, args));
    return this;
  }
  return setKeepAlive.apply(this, args);
};
