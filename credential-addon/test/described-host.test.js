'use strict';
// The add-on in Node.js processes of their own, each over a described host:
// statuses the package answers, failures of the library's load, release by
// the garbage collector, all told by what the host reports at exit.

const assert = require('node:assert/strict');
const test = require('node:test');

const { runOverHost, openCount, callNames } = require('./addon');

const SEC_E_OK = 0;
const SEC_I_CONTINUE_NEEDED = 0x00090312;
const SEC_E_INSUFFICIENT_MEMORY = 0x80090300;
const SEC_E_INVALID_HANDLE = 0x80090301;
const SEC_E_NO_CREDENTIALS = 0x8009030e;
const ERROR_MOD_NOT_FOUND = 126;

// A whole exchange; the tokens as hex.
function exchange(addonPath) {
  const { Ostrel } = require(addonPath);
  const client = new Ostrel();
  const negotiate = client.createType1Message();
  const challenge = Buffer.alloc(48);
  Buffer.from('NTLMSSP\0', 'latin1').copy(challenge);
  challenge.writeUInt32LE(2, 8);
  challenge.writeUInt32LE(0x00000201, 20);
  const authenticate = client.createType3Message(challenge);
  return { negotiate: negotiate.toString('hex'), authenticate: authenticate.toString('hex') };
}

const NEGOTIATE_START = Buffer.from('NTLMSSP\0\x01\0\0\0', 'latin1').toString('hex');
const AUTHENTICATE_START = Buffer.from('NTLMSSP\0\x03\0\0\0', 'latin1').toString('hex');

test('the negotiate token comes for either success status of the package', () => {
  for (const status of [SEC_I_CONTINUE_NEEDED, SEC_E_OK]) {
    const faults =
      status === SEC_I_CONTINUE_NEEDED
        ? []
        : [{ call: 'InitializeSecurityContextW', returns: String(status), onCall: '1' }];
    const { result, report } = runOverHost({ faults }, exchange);
    assert.ok(result.negotiate.startsWith(NEGOTIATE_START), `status ${status}`);
    assert.ok(result.authenticate.startsWith(AUTHENTICATE_START), `status ${status}`);
    // The current user's outbound NTLM credentials; both tokens asked for
    // with 0x81C, the native byte order and a 12288-byte buffer, the second
    // in the context the first made.
    const acquire = report.calls.find((call) => call.name === 'AcquireCredentialsHandleW');
    const [first, second] = report.calls.filter((call) => call.name === 'InitializeSecurityContextW');
    assert.deepEqual(acquire, { name: 'AcquireCredentialsHandleW', args: ['', 'NTLM', '2'] });
    assert.deepEqual(first.args.slice(1), ['null', '2076', '16', '12288']);
    assert.equal(second.args[0], first.args[0]);
    assert.notEqual(second.args[1], 'null');
    assert.deepEqual(second.args.slice(2), ['2076', '16', '12288']);
  }
});

test('SEC_I_CONTINUE_NEEDED for the authenticate token is an error: Unknown error occurred', () => {
  const { result } = runOverHost(
    {
      faults: [
        { call: 'InitializeSecurityContextW', returns: String(SEC_I_CONTINUE_NEEDED), onCall: '2' },
      ],
    },
    exchange,
  );
  assert.deepEqual(result, { thrown: { name: 'Error', message: 'Unknown error occurred' } });
});

test('a credentials failure gives its text', () => {
  const cases = [
    [SEC_E_NO_CREDENTIALS, 'No credentials are available in the security package.'],
    [0x80090350, 'Unknown error occurred'],
  ];
  for (const [status, text] of cases) {
    const { result, report } = runOverHost(
      { faults: [{ call: 'AcquireCredentialsHandleW', answer: String(status) }] },
      exchange,
    );
    assert.deepEqual(result, { thrown: { name: 'Error', message: text } });
    assert.equal(openCount(report, 'credentials'), 0);
  }
});

test('a failed library load or package listing fails the require with its text', () => {
  const notFound = 'The specified module could not be found.\r\n';
  // The description, the error's text, and whether the library was loaded
  // (and so had to be freed again).
  const cases = [
    [{ faults: [{ call: 'LoadLibraryExW', fail: String(ERROR_MOD_NOT_FOUND) }] }, notFound, false],
    [{ modules: { without: ['C:\\Windows\\System32\\security.dll'] } }, notFound, false],
    [
      {
        faults: [{ call: 'LoadLibraryExW', fail: String(ERROR_MOD_NOT_FOUND) }],
        errors: { texts: { [ERROR_MOD_NOT_FOUND]: 'Das angegebene Modul wurde nicht gefunden. \u00c4\r\n' } },
      },
      'Das angegebene Modul wurde nicht gefunden. \u00c4\r\n',
      false,
    ],
    [
      {
        faults: [{ call: 'LoadLibraryExW', fail: String(ERROR_MOD_NOT_FOUND) }],
        errors: { without: [String(ERROR_MOD_NOT_FOUND)] },
      },
      'Unable to load SECURITY.DLL and unable to get error message',
      false,
    ],
    [
      { faults: [{ call: 'EnumerateSecurityPackagesW', answer: String(SEC_E_INSUFFICIENT_MEMORY) }] },
      'There is not enough memory available to complete the requested action.',
      true,
    ],
  ];
  for (const [description, text, loaded] of cases) {
    const { result, report } = runOverHost(description, (addonPath) => {
      try {
        require(addonPath);
        return 'loaded';
      } catch (e) {
        return { name: e.name, message: e.message };
      }
    });
    assert.deepEqual(result, { name: 'Error', message: text });
    assert.deepEqual(
      callNames(report).filter((name) => name === 'FreeLibrary'),
      loaded ? ['FreeLibrary'] : [],
      text,
    );
    assert.deepEqual(report.open, [], text);
  }
});

test('a constructor kept from a failed load throws instead of calling the missing interface', () => {
  const { result } = runOverHost(
    { faults: [{ call: 'LoadLibraryExW', fail: String(ERROR_MOD_NOT_FOUND) }] },
    (addonPath) => {
      const kept = { exports: {} };
      try {
        process.dlopen(kept, addonPath);
      } catch {
        // the load failed, and the host keeps the module
      }
      try {
        new kept.exports.Ostrel();
        return 'constructed';
      } catch (e) {
        return { name: e.name, message: e.message };
      }
    },
  );
  assert.deepEqual(result, {
    name: 'Error',
    message: 'The security interface of SECURITY.DLL is not loaded',
  });
});

test('SECURITY.DLL is loaded from the system directory, not beside node.exe', () => {
  const { report } = runOverHost(
    {
      processTable: { current: { image: 'C:\\Program Files\\nodejs\\node.exe' } },
      modules: {
        modules: [
          { path: 'C:\\Program Files\\nodejs\\SECURITY.DLL', exports: ['InitSecurityInterfaceW'] },
        ],
      },
    },
    exchange,
  );
  assert.deepEqual(
    report.loads.map(({ name, namedBy, path }) => ({ name, namedBy, path })),
    [
      {
        name: 'SECURITY.DLL',
        namedBy: 'system directory only',
        path: 'C:\\Windows\\System32\\security.dll',
      },
    ],
  );
});

test('a second createType1Message deletes the context it replaces', () => {
  const { result, report } = runOverHost({}, (addonPath) => {
    const { Ostrel } = require(addonPath);
    // Kept to the end: the host reports what it still holds.
    globalThis.client = new Ostrel();
    const first = globalThis.client.createType1Message().toString('hex');
    const second = globalThis.client.createType1Message().toString('hex');
    return first === second;
  });
  assert.equal(result, true);
  assert.equal(openCount(report, 'security context'), 1);
  assert.equal(openCount(report, 'credentials'), 1);
  const names = callNames(report).filter((name) =>
    ['InitializeSecurityContextW', 'DeleteSecurityContext'].includes(name),
  );
  assert.deepEqual(names, [
    'InitializeSecurityContextW',
    'DeleteSecurityContext',
    'InitializeSecurityContextW',
  ]);
});

// Makes objects in every state of an exchange, drops them, and collects
// garbage until the finalizers say each went (or the deadline passes); keeps
// one more object to the end.
async function collectAll(addonPath) {
  const { Ostrel } = require(addonPath);
  let collected = 0;
  const registry = new FinalizationRegistry(() => {
    collected += 1;
  });
  const made = (() => {
    const objects = [new Ostrel(), new Ostrel(), new Ostrel()];
    objects[1].createType1Message();
    objects[2].createType1Message();
    objects[2].createType1Message();
    objects.forEach((object) => registry.register(object));
    return objects.length;
  })();
  const deadline = Date.now() + 60000;
  while (collected < made && Date.now() < deadline) {
    globalThis.gc();
    await new Promise((resolve) => setImmediate(resolve));
  }
  globalThis.kept = new Ostrel();
  globalThis.kept.createType1Message();
  return { made, collected };
}

test('objects the garbage collector takes release every credential and context', () => {
  const { result, report } = runOverHost({}, collectAll);
  assert.equal(result.collected, result.made);
  // Only what the kept object holds is left.
  assert.equal(openCount(report, 'credentials'), 1);
  assert.equal(openCount(report, 'security context'), 1);
  assert.equal(callNames(report).filter((name) => name === 'DeleteSecurityContext').length, 3);
});

test('a failing FreeCredentialsHandle during collection is ignored', () => {
  const { result, report } = runOverHost(
    { faults: [{ call: 'FreeCredentialsHandle', answer: String(SEC_E_INVALID_HANDLE) }] },
    collectAll,
  );
  assert.equal(result.collected, result.made);
  assert.equal(callNames(report).filter((name) => name === 'FreeCredentialsHandle').length, 3);
  // The planted failure freed nothing; the contexts went all the same.
  assert.equal(openCount(report, 'credentials'), 4);
  assert.equal(openCount(report, 'security context'), 1);
});
