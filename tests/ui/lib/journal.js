// Fixture journals for the browser tests of the import: records written in
// systemd's export format and made into a real journal file by
// systemd-journal-remote (Debian package systemd-journal-remote), which the
// program reads through TALLOX_JOURNAL.
'use strict';
const fs = require('fs');
const path = require('path');
const { execFileSync } = require('child_process');

const REMOTE = '/lib/systemd/systemd-journal-remote';
const MSG_SLEEP_START = '6bbd95ee977941e497c48be27c254128';
const MSG_SLEEP_STOP = '8811e6df2a8e40f58a94cea26f8ebf14';
const MSG_SHUTDOWN = '98268866d1d54a499c4e98921d93bc40';

// Builds one machine's records boot by boot; times are Dates.
class Journal {
  constructor() {
    this.records = [];
    this.boots = 0;
  }
  boot(at) {
    this.bootId = (0x7a110c5).toString(16).padStart(8, '0') + String(++this.boots).padStart(24, '0');
    this.bootAt = at.getTime();
    return this.record(at, 'kernel', 'Linux version 6.1.0-28-amd64', {}, 'kernel');
  }
  record(at, ident, message, extra = {}, transport = 'journal') {
    this.records.push({
      usec: at.getTime() * 1000, mono: (at.getTime() - this.bootAt) * 1000 + 1000, boot: this.bootId,
      fields: { _TRANSPORT: transport, SYSLOG_IDENTIFIER: ident, ...extra, MESSAGE: message },
    });
    return this;
  }
  sleep(at) {
    return this.record(at, 'systemd-sleep', "Entering sleep state 'suspend'...",
      { MESSAGE_ID: MSG_SLEEP_START, SLEEP: 'suspend' });
  }
  wake(at) {
    return this.record(at, 'systemd-sleep', 'System returned from sleep state.',
      { MESSAGE_ID: MSG_SLEEP_STOP, SLEEP: 'suspend' });
  }
  shutdown(at) {
    return this.record(at, 'systemd-logind', 'System is powering down.',
      { MESSAGE_ID: MSG_SHUTDOWN, SHUTDOWN: 'power-off' });
  }
  exportText() {
    return this.records.map((r) => [
      '__REALTIME_TIMESTAMP=' + r.usec, '__MONOTONIC_TIMESTAMP=' + r.mono, '_BOOT_ID=' + r.boot,
      ...Object.entries(r.fields).map(([k, v]) => k + '=' + v), '', ''].join('\n')).join('');
  }
  // Writes the journal file into dir (created); throws when the tool fails.
  write(dir) {
    if (!fs.existsSync(REMOTE)) {
      throw new Error(REMOTE + ' is missing: install systemd-journal-remote (scripts/install-deps test)');
    }
    fs.mkdirSync(dir, { recursive: true });
    const text = path.join(dir, 'system.journal.export');
    fs.writeFileSync(text, this.exportText());
    execFileSync(REMOTE, ['--output=' + path.join(dir, 'system.journal'), text], { stdio: 'pipe' });
    fs.rmSync(text);
    return dir;
  }
}

module.exports = { Journal };
