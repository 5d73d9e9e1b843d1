'use strict';
// NTLM messages as the protocol publishes them, for the tests: a server's
// challenge to answer, and the fields of the tokens the add-on returns.

const SIGNATURE = Buffer.from('NTLMSSP\0', 'latin1');
const NEGOTIATE_UNICODE = 0x00000001;
const NEGOTIATE_NTLM = 0x00000200;
const NEGOTIATE_TARGET_INFO = 0x00800000;

// A challenge (type 2) with target information, as a server sends it.
function challenge(serverChallenge, { flags = NEGOTIATE_UNICODE | NEGOTIATE_NTLM | NEGOTIATE_TARGET_INFO } = {}) {
  const targetName = Buffer.from('SERVER', 'utf16le');
  const targetInfo = Buffer.from([0, 0, 0, 0]); // the list's end
  const message = Buffer.alloc(48 + targetName.length + targetInfo.length);
  SIGNATURE.copy(message, 0);
  message.writeUInt32LE(2, 8);
  writeField(message, 12, targetName.length, 48);
  message.writeUInt32LE(flags >>> 0, 20);
  serverChallenge.copy(message, 24);
  writeField(message, 40, targetInfo.length, 48 + targetName.length);
  targetName.copy(message, 48);
  targetInfo.copy(message, 48 + targetName.length);
  return message;
}

function writeField(message, at, length, offset) {
  message.writeUInt16LE(length, at);
  message.writeUInt16LE(length, at + 2);
  message.writeUInt32LE(offset, at + 4);
}

// The bytes a (length, maximum length, offset) field at `at` points to.
function field(message, at) {
  const length = message.readUInt16LE(at);
  const offset = message.readUInt32LE(at + 4);
  return message.subarray(offset, offset + length);
}

// Signature and type of a token; what a type 3 says of its account.
function read(token) {
  const out = {
    signature: token.subarray(0, 8).equals(SIGNATURE),
    type: token.readUInt32LE(8),
  };
  if (out.type === 3) {
    out.domain = field(token, 28).toString('utf16le');
    out.user = field(token, 36).toString('utf16le');
    out.workstation = field(token, 44).toString('utf16le');
    out.ntResponse = field(token, 20);
  }
  return out;
}

module.exports = { challenge, read };
