'use strict';
// The add-on in this test process, over the standard simulated host (no
// description): the module's shape, the tokens of whole exchanges, and the
// errors a script can provoke.

const assert = require('node:assert/strict');
const test = require('node:test');

const { addonPath } = require('./addon');
const ntlm = require('./ntlm');

const { Ostrel } = require(addonPath);

const INVALID_TOKEN =
  'The error is due to a malformed input token, such as a token corrupted in transit, a token of ' +
  'incorrect size, or a token passed into the wrong security package. Passing a token to the ' +
  'wrong package can happen if the client and server did not negotiate the proper security ' +
  'package.';

test('the module gives the Ostrel constructor with its two methods', () => {
  assert.equal(typeof Ostrel, 'function');
  assert.equal(Ostrel.name, 'Ostrel');
  assert.equal(typeof Ostrel.prototype.createType1Message, 'function');
  assert.equal(typeof Ostrel.prototype.createType3Message, 'function');
  assert.ok(new Ostrel() instanceof Ostrel);
});

test('a call without new, or a method on another object, is refused with a TypeError', () => {
  assert.throws(() => Ostrel(), {
    name: 'TypeError',
    message: "Class constructor Ostrel cannot be invoked without 'new'",
  });
  for (const receiver of [{}, Object.create(Ostrel.prototype)]) {
    assert.throws(() => Ostrel.prototype.createType1Message.call(receiver), TypeError);
    assert.throws(
      () => Ostrel.prototype.createType3Message.call(receiver, Buffer.alloc(48)),
      TypeError,
    );
  }
});

test('an exchange gives a negotiate and an authenticate token of the current user', () => {
  const client = new Ostrel();
  const negotiate = client.createType1Message('extra', 'arguments', 'are ignored');
  assert.ok(Buffer.isBuffer(negotiate));
  assert.deepEqual(ntlm.read(negotiate), { signature: true, type: 1 });

  const serverChallenge = Buffer.from('0123456789abcdef', 'hex');
  const authenticate = client.createType3Message(ntlm.challenge(serverChallenge));
  assert.ok(Buffer.isBuffer(authenticate));
  const read = ntlm.read(authenticate);
  assert.deepEqual(
    { ...read, ntResponse: undefined },
    {
      signature: true,
      type: 3,
      domain: 'WORKGROUP',
      user: 'operator',
      workstation: 'ENDPOINT',
      ntResponse: undefined,
    },
  );
  assert.deepEqual(read.ntResponse.subarray(0, 8), serverChallenge);
});

test('createType3Message without a Buffer throws a TypeError and leaves the context', () => {
  const client = new Ostrel();
  client.createType1Message();
  for (const args of [[], ['a string'], [42], [null], [[1, 2, 3]]]) {
    assert.throws(() => client.createType3Message(...args), {
      name: 'TypeError',
      message: 'Must pass a Buffer as the first argument',
    });
  }
  // The context the negotiate token started still answers the challenge.
  const token = client.createType3Message(ntlm.challenge(Buffer.alloc(8, 7)));
  assert.equal(ntlm.read(token).type, 3);
});

test('bytes that are no well-formed challenge give the sentence of SEC_E_INVALID_TOKEN', () => {
  const good = ntlm.challenge(Buffer.alloc(8, 1));
  const wrongType = Buffer.from(good);
  wrongType.writeUInt32LE(3, 8);
  const nameBeyondTheEnd = Buffer.from(good);
  nameBeyondTheEnd.writeUInt32LE(good.length - 2, 16);
  const cases = {
    empty: Buffer.alloc(0),
    'a negotiate token': new Ostrel().createType1Message(),
    'another signature': Buffer.concat([Buffer.from('NTLMSSX\0'), good.subarray(8)]),
    'a wrong message type': wrongType,
    'cut short': good.subarray(0, 31),
    'target information announced, not there': good.subarray(0, 40),
    'a target name beyond the end': nameBeyondTheEnd,
  };
  for (const [what, bytes] of Object.entries(cases)) {
    const client = new Ostrel();
    client.createType1Message();
    assert.throws(() => client.createType3Message(bytes), { name: 'Error', message: INVALID_TOKEN }, what);
  }
});

test('statuses of a context used out of turn come through the table', () => {
  // No negotiate token yet: the package gets a zero context handle.
  assert.throws(() => new Ostrel().createType3Message(ntlm.challenge(Buffer.alloc(8))), {
    message: 'The handle passed to the function is not valid.',
  });
  // A complete context answers no second challenge; that status has no text.
  const client = new Ostrel();
  client.createType1Message();
  client.createType3Message(ntlm.challenge(Buffer.alloc(8)));
  assert.throws(() => client.createType3Message(ntlm.challenge(Buffer.alloc(8))), {
    message: 'Unknown error occurred',
  });
});

test('two objects interleaving their exchanges do not disturb each other', () => {
  const first = new Ostrel();
  const second = new Ostrel();
  const firstChallenge = Buffer.alloc(8, 0x11);
  const secondChallenge = Buffer.alloc(8, 0x22);
  first.createType1Message();
  second.createType1Message();
  const secondAnswer = ntlm.read(second.createType3Message(ntlm.challenge(secondChallenge)));
  // A new negotiation of the second leaves the first's context as it was.
  second.createType1Message();
  const firstAnswer = ntlm.read(first.createType3Message(ntlm.challenge(firstChallenge)));
  assert.deepEqual(firstAnswer.ntResponse.subarray(0, 8), firstChallenge);
  assert.deepEqual(secondAnswer.ntResponse.subarray(0, 8), secondChallenge);
});
