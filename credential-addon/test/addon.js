'use strict';
// Where the built add-on is, and how to run a script in a Node.js process of
// its own over a described simulated host, reading what the host reports of
// that process when it exits.

const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const addonPath =
  process.env.OSTREL_ADDON || path.join(__dirname, '..', 'build', 'Release', 'Ostrel.node');

// The Node.js process ends long before this, unless it hangs.
const PROCESS_DEADLINE_MS = 120000;

// Runs `body(addonPath)` (its source is sent to the new process, so it uses
// nothing from this one) over the host `description` (the layer's host
// description: files, faults, errors, modules, processTable, sspi ...).
// Gives what the body returned, or threw as { thrown: { name, message } },
// and the host's report of the process: { open, calls, loads }.
function runOverHost(description, body) {
  const directory = fs.mkdtempSync(path.join(os.tmpdir(), 'ostrel-host-'));
  try {
    const hostFile = path.join(directory, 'host.json');
    const reports = path.join(directory, 'reports');
    fs.writeFileSync(hostFile, JSON.stringify(description));
    fs.mkdirSync(reports);
    const script = `
      const body = ${body.toString()};
      (async () => {
        let result;
        try {
          result = await body(process.env.OSTREL_ADDON);
        } catch (e) {
          result = { thrown: { name: e.name, message: e.message } };
        }
        process.stdout.write('\\n' + JSON.stringify(result === undefined ? null : result) + '\\n');
      })();`;
    const child = spawnSync(process.execPath, ['--expose-gc', '-e', script], {
      env: {
        ...process.env,
        OSTREL_ADDON: addonPath,
        ZELVOR_SIMULATED_HOST: hostFile,
        ZELVOR_SIMULATED_HOST_REPORTS: reports,
      },
      encoding: 'utf8',
      timeout: PROCESS_DEADLINE_MS,
    });
    assert.equal(child.status, 0, `the process failed (${child.signal || child.status}):\n${child.stderr}`);
    const lines = child.stdout.trim().split('\n');
    const files = fs.readdirSync(reports).filter((name) => name.endsWith('.json'));
    assert.equal(files.length, 1, `one report expected, found ${files.join(', ')}`);
    const report = JSON.parse(fs.readFileSync(path.join(reports, files[0]), 'utf8'));
    // The report's writer gives an empty list as "".
    for (const list of ['open', 'calls', 'loads']) {
      report[list] = Array.isArray(report[list]) ? report[list] : [];
    }
    return { result: JSON.parse(lines[lines.length - 1]), report };
  } finally {
    fs.rmSync(directory, { recursive: true, force: true });
  }
}

// How many resources of a kind ("credentials", "security context") the
// report lists as left open.
function openCount(report, kind) {
  return report.open.filter((entry) => entry.startsWith(kind + ' ')).length;
}

function callNames(report) {
  return report.calls.map((call) => call.name);
}

module.exports = { addonPath, runOverHost, openCount, callNames };
