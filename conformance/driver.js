'use strict';
// Drives the two simulators through public client libraries nobody here wrote (keybase-bot for
// the `keybase` program, teslajs for Tesla's sign-in and owner API) and prints one line per check
// and a total. Exit status 0 only when every check passed.
//
// usage: node driver.js KEYBASE_SIM_PROGRAM TESLA_SIM_PROGRAM
const assert = require('assert');
const childProcess = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');

const [keybaseProgram, teslaProgram] = process.argv.slice(2).map((p) => path.resolve(p));
if (!keybaseProgram || !teslaProgram) {
  console.error('usage: node driver.js KEYBASE_SIM_PROGRAM TESLA_SIM_PROGRAM');
  process.exit(2);
}

const results = [];
async function check(name, body) {
  try {
    await body();
    results.push(true);
    console.log(`ok   ${name}`);
  } catch (error) {
    results.push(false);
    const text = error && error.message ? error.message : String(error);
    console.log(`FAIL ${name}: ${text.split('\n').join(' | ')}`);
  }
}

// Resolves once `probe` returns something truthy; rejects after `ms`.
async function until(what, probe, ms = 10000) {
  const deadline = Date.now() + ms;
  for (;;) {
    const value = await probe();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
}

// Rejects when a promise that should fail succeeds; gives its error otherwise.
async function failure(promise) {
  try {
    await promise;
  } catch (error) {
    return error;
  }
  throw new Error('succeeded, but should have failed');
}

// ---------------------------------------------------------------- Keybase, through keybase-bot

const kbHome = fs.mkdtempSync(path.join(os.tmpdir(), 'conformance-keybase-'));
const kbBin = fs.mkdtempSync(path.join(os.tmpdir(), 'conformance-bin-'));
// keybase-bot looks for a program named `keybase` on PATH and copies it into its working folder.
fs.symlinkSync(keybaseProgram, path.join(kbBin, 'keybase'));
process.env.PATH = `${kbBin}:${process.env.PATH}`;
process.env.KEYBASE_SIM_HOME = kbHome;

function sim(...args) {
  const out = childProcess.execFileSync(keybaseProgram, ['sim', ...args], {encoding: 'utf8'});
  return out
    .split('\n')
    .filter((line) => line.trim() !== '')
    .map((line) => JSON.parse(line));
}

const listenersStarted = () => sim('listeners')[0].started;

async function keybaseChecks() {
  const Bot = require('keybase-bot');
  sim('init', '--user', 'confbot', '--device', 'conformance');
  const team = 'conformance.cars';
  const general = {name: team, membersType: 'team', topicName: 'general'};
  const garage = {name: team, membersType: 'team', topicName: 'garage'};
  const bot = new Bot();
  let sent = null;

  await check('keybase-bot: init from the running service', async () => {
    await bot.initFromRunningService(kbHome);
    const info = bot.myInfo();
    assert.ok(info, 'no info after init');
    assert.strictEqual(info.username, 'confbot');
    assert.strictEqual(info.devicename, 'conformance');
  });

  await check('keybase-bot: send to a team channel', async () => {
    sent = await bot.chat.send(general, {body: 'hello from the bot'});
    assert.ok(sent.id > 0, `id ${sent.id}`);
    const last = sim('outbox').pop();
    assert.strictEqual(last.method, 'send');
    assert.strictEqual(last.body, 'hello from the bot');
    assert.strictEqual(last.message_id, sent.id);
    assert.strictEqual(last.channel.topic_name, 'general');
  });

  await check('keybase-bot: react', async () => {
    const reacted = await bot.chat.react(general, sent.id, ':+1:');
    assert.ok(reacted.id > sent.id);
    const last = sim('outbox').pop();
    assert.deepStrictEqual([last.method, last.message_id, last.body], ['reaction', sent.id, ':+1:']);
  });

  await check('keybase-bot: delete', async () => {
    await bot.chat.delete(general, sent.id);
    const last = sim('outbox').pop();
    assert.deepStrictEqual([last.method, last.message_id], ['delete', sent.id]);
  });

  await check('keybase-bot: a request error comes back as the error, with its code', async () => {
    const cases = [
      [() => bot.chat.send(general, {body: ''}), 'invalid send v1 options: invalid message, body cannot be empty'],
      [() => bot.chat.send('zz', {body: 'x'}), 'invalid conv ID: zz'],
      [() => bot.chat.react('zz', 1, ':+1:'), 'invalid conversation ID: zz'],
      [() => bot.chat.send(general, {body: 'x'.repeat(10001)}), 'message of size 10001 bytes exceeds the maximum length of 10000 bytes'],
      [() => bot.chat.react({name: 'nobody', membersType: 'team', topicName: 'none'}, 1, ':+1:'), 'no conversations matched "nobody"'],
    ];
    for (const [request, message] of cases) {
      const error = await failure(request());
      assert.strictEqual(error.message, message);
      assert.strictEqual(error.code, 0, `code of "${message}"`);
    }
  });

  await check('keybase-bot: advertise, list and clear commands', async () => {
    await bot.chat.advertiseCommands({
      alias: 'Conformance',
      advertisements: [{type: 'public', commands: [{name: 'honk', description: 'Honk the horn', usage: '[car]'}]}],
    });
    const listed = await bot.chat.listCommands({channel: general});
    const names = listed.commands.map((c) => `${c.name}/${c.username}`);
    assert.deepStrictEqual(names, ['honk/confbot']);
    const error = await failure(
      bot.chat.advertiseCommands({advertisements: [{type: 'everyone', commands: [{name: 'x', description: '', usage: ''}]}]})
    );
    assert.ok(error.message.startsWith('unknown advertisement type "everyone", must be one of'), error.message);
    await bot.chat.clearCommands();
    assert.strictEqual(sim('adverts')[0], null);
  });

  await check('keybase-bot: list conversations', async () => {
    const convs = await bot.chat.list();
    const names = convs.map((c) => `${c.channel.name}#${c.channel.topicName}`);
    assert.ok(names.includes(`${team}#general`), names.join(', '));
  });

  await check('keybase-bot: watch every channel (exploding messages hidden)', async () => {
    const seen = [];
    const before = listenersStarted();
    bot.chat.watchAllChannelsForNewMessages((msg) => seen.push(msg), (error) => seen.push({error}));
    await until('the listener', () => listenersStarted() > before);
    sim('post', '--from', 'alice', '--team', team, '--ephemeral', 'gone soon');
    sim('post', '--from', 'alice', '--team', team, '--topic', 'garage', 'plain');
    await until('a message', () => seen.length >= 1);
    assert.strictEqual(seen[0].content.text.body, 'plain');
    assert.strictEqual(seen[0].channel.topicName, 'garage');
    assert.strictEqual(seen[0].sender.username, 'alice');
  });

  await check('keybase-bot: watch one channel, normal and exploding messages', async () => {
    const seen = [];
    const before = listenersStarted();
    bot.chat.watchChannelForNewMessages(garage, (msg) => seen.push(msg), (error) => seen.push({error}), {
      hideExploding: false,
    });
    await until('the listener', () => listenersStarted() > before);
    sim('post', '--from', 'alice', '--team', team, 'elsewhere');
    sim('post', '--from', 'alice', '--team', team, '--topic', 'garage', 'normal');
    sim('post', '--from', 'alice', '--team', team, '--topic', 'garage', '--ephemeral', 'exploding');
    await until('two messages', () => seen.length >= 2);
    assert.deepStrictEqual(
      seen.map((m) => m.content.text.body),
      ['normal', 'exploding']
    );
    assert.strictEqual(seen[0].isEphemeral, undefined);
    assert.strictEqual(seen[1].isEphemeral, true);
    assert.ok(seen[1].eTime > 0);
  });

  await check('keybase-bot: kvstore put, get, list, delete and the revision rules', async () => {
    const kv = bot.kvstore;
    const ns = 'conformance';
    let put = await kv.put(team, ns, 'k', 'v1');
    assert.deepStrictEqual([put.teamName, put.namespace, put.entryKey, put.revision], [team, ns, 'k', 1]);
    let got = await kv.get(team, ns, 'k');
    assert.deepStrictEqual([got.entryValue, got.revision], ['v1', 1]);
    let error = await failure(kv.put(team, ns, 'k', 'again', 1));
    assert.strictEqual(error.code, 2760, error.message);
    put = await kv.put(team, ns, 'k', 'v2', 2);
    assert.strictEqual(put.revision, 2);
    const spaces = await kv.listNamespaces(team);
    assert.deepStrictEqual(spaces.namespaces, [ns]);
    const keys = await kv.listEntryKeys(team, ns);
    assert.deepStrictEqual(
      keys.entryKeys.map((e) => [e.entryKey, e.revision]),
      [['k', 2]]
    );
    error = await failure(kv.delete(team, ns, 'k', 5));
    assert.strictEqual(error.code, 2760, error.message);
    const deleted = await kv.delete(team, ns, 'k');
    assert.strictEqual(deleted.revision, 3);
    error = await failure(kv.delete(team, ns, 'k'));
    assert.strictEqual(error.code, 2762, error.message);
    got = await kv.get(team, ns, 'k');
    assert.ok(got.entryValue === null || got.entryValue === '' || got.entryValue === undefined, `value ${got.entryValue}`);
    assert.strictEqual(got.revision, 3);
    put = await kv.put(team, ns, 'k', 'v4');
    assert.strictEqual(put.revision, 4);
    const never = await kv.get(team, ns, 'never');
    assert.strictEqual(never.revision, 0);
    const own = await kv.put(undefined, ns, 'mine', 'x');
    assert.strictEqual(own.teamName, 'confbot,confbot');
    assert.deepStrictEqual((await kv.listEntryKeys(team, 'empty')).entryKeys, []);
  });

  await bot.deinit().catch(() => {});
}

// ---------------------------------------------------------------- Tesla, through teslajs

// teslajs names Tesla's hosts itself. Like a resolver pointed at a test network, the request
// library it uses is wrapped so that those hosts, and the https:// it builds from a redirect's
// host, reach the simulator's plain-HTTP addresses; every answer is kept for the checks.
const answers = [];
function routeRequests(routes) {
  const modulePath = require.resolve('request');
  const original = require(modulePath);
  const reroute = (url) => {
    for (const [from, to] of routes) {
      if (url.startsWith(from)) return to + url.slice(from.length);
    }
    return url;
  };
  const wrap = (fn) => {
    const wrapped = function (params, callback) {
      let options = params;
      if (typeof options === 'string') options = {url: options};
      options = Object.assign({}, options);
      for (const key of ['url', 'uri']) {
        if (options[key]) options[key] = reroute(String(options[key]));
      }
      const done = callback || options.callback;
      delete options.callback;
      return fn(options, (error, response, body) => {
        if (response) answers.push({url: options.url || options.uri, status: response.statusCode, body});
        if (done) done(error, response, body);
      });
    };
    Object.assign(wrapped, fn);
    wrapped.defaults = (defaults) => wrap(fn.defaults(defaults));
    return wrapped;
  };
  require.cache[modulePath].exports = wrap(original);
}

function startTesla(scenario) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'conformance-tesla-'));
  // Ids beyond 2^53 are written as the integers they are, as the service does.
  const text = JSON.stringify(scenario).replace(/"bigint:(\d+)"/g, '$1');
  fs.writeFileSync(path.join(dir, 'scenario.json'), text);
  const child = childProcess.spawn(teslaProgram, ['--scenario', path.join(dir, 'scenario.json')], {
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  return new Promise((resolve, reject) => {
    let out = '';
    child.on('error', reject);
    child.on('exit', (code) => reject(new Error(`tesla-sim ended with ${code}: ${out}`)));
    child.stdout.on('data', (chunk) => {
      out += chunk;
      const main = out.match(/^listening on (http:\/\/\S+)$/m);
      const regions = {};
      for (const m of out.matchAll(/^region (\w+) listening on (http:\/\/\S+)$/gm)) regions[m[1]] = m[2];
      const wanted = Object.keys(scenario.regions || {});
      if (main && wanted.every((r) => regions[r])) {
        child.removeAllListeners('exit');
        resolve({child, url: main[1], regions});
      }
    });
  });
}

async function teslaChecks() {
  const carId = '1514029006966957156';
  const scenario = {
    regions: {cn: {host: '127.0.0.1', port: 0}},
    accounts: [
      {
        email: 'owner@example.com',
        password: 'owner-pass-1',
        vehicles: [{id: `bigint:${carId}`, vin: '5YJSA1CN5CFP01657', display_name: 'Conformance'}],
      },
      {email: 'mfa@example.com', password: 'mfa-pass-1', mfa: {passcode: '123456'}},
      {email: 'china@example.com', password: 'cn-pass-1', region: 'cn', mfa: {passcode: '654321'}},
    ],
  };
  const tesla = await startTesla(scenario);
  routeRequests([
    ['https://auth.tesla.com', tesla.url],
    ['https://owner-api.teslamotors.com', tesla.url],
    ['https://127.0.0.1:', 'http://127.0.0.1:'],
  ]);
  const tjs = require('teslajs');
  tjs.setPortalBaseURI(tesla.url);
  let token = null;
  let refresh = null;

  // teslajs ends its sign-in with the owner-API exchange Tesla retired in 2022; the sign-in's own
  // token is the one the owner API takes today.
  const signIn = async (credentials, host) => {
    answers.length = 0;
    const result = await tjs.loginAsync(credentials);
    const exchange = answers.find((a) => a.url.endsWith('/oauth2/v3/token'));
    assert.ok(exchange, 'no code exchange');
    assert.ok(exchange.url.startsWith(host), `exchanged at ${exchange.url}`);
    assert.strictEqual(exchange.status, 200, JSON.stringify(exchange.body));
    assert.ok(exchange.body.access_token.startsWith('eyJ'));
    assert.strictEqual(exchange.body.token_type, 'Bearer');
    const retired = answers.find((a) => a.url.endsWith('/oauth/token'));
    assert.strictEqual(retired.status, 400);
    assert.strictEqual(retired.body.error, 'unsupported_grant_type');
    assert.strictEqual(result.authToken, undefined);
    return exchange.body;
  };

  await check('teslajs: sign-in with PKCE', async () => {
    const tokens = await signIn({username: 'owner@example.com', password: 'owner-pass-1'}, tesla.url);
    token = tokens.access_token;
    refresh = tokens.refresh_token;
  });

  await check('teslajs: sign-in with PKCE and MFA', async () => {
    await signIn({username: 'mfa@example.com', password: 'mfa-pass-1', mfaPassCode: '123456'}, tesla.url);
  });

  await check('teslajs: regional sign-in with MFA on the region\'s own host', async () => {
    await signIn({username: 'china@example.com', password: 'cn-pass-1', mfaPassCode: '654321'}, tesla.regions.cn);
    const factors = answers.find((a) => a.url.includes('/oauth2/v3/authorize/mfa/factors'));
    assert.ok(factors.url.startsWith(tesla.regions.cn), factors.url);
    assert.strictEqual(factors.status, 200);
  });

  await check('teslajs: a wrong password is refused', async () => {
    const error = await failure(tjs.loginAsync({username: 'owner@example.com', password: 'wrong'}));
    assert.strictEqual(error.message, 'Login credentials rejected');
  });

  await check('teslajs: refresh at the retired owner-API endpoint answers as the service', async () => {
    const result = await tjs.refreshTokenAsync(refresh);
    assert.strictEqual(result.response.statusCode, 400);
    assert.strictEqual(JSON.parse(result.body).error, 'unsupported_grant_type');
  });

  const options = {authToken: null, vehicleID: carId};
  await check('teslajs: vehicles', async () => {
    options.authToken = token;
    const list = await tjs.vehiclesAsync(options);
    assert.strictEqual(list.length, 1);
    assert.strictEqual(list[0].id_s, carId);
    assert.strictEqual(list[0].display_name, 'Conformance');
    const one = await tjs.vehicleAsync(options);
    assert.strictEqual(one.vin, '5YJSA1CN5CFP01657');
  });

  await check('teslajs: products', async () => {
    const products = await tjs.productsAsync(options);
    assert.deepStrictEqual(
      products.map((p) => p.id_s),
      [carId]
    );
  });

  await check('teslajs: vehicle data', async () => {
    const data = await tjs.vehicleDataAsync(options);
    for (const group of ['charge_state', 'climate_state', 'drive_state', 'gui_settings', 'vehicle_state', 'vehicle_config']) {
      assert.strictEqual(typeof data[group], 'object', group);
    }
    assert.strictEqual(data.id_s, carId);
  });

  await check('teslajs: the state groups', async () => {
    assert.strictEqual(typeof (await tjs.chargeStateAsync(options)).battery_level, 'number');
    assert.strictEqual(typeof (await tjs.climateStateAsync(options)).inside_temp, 'number');
    assert.strictEqual(typeof (await tjs.driveStateAsync(options)).heading, 'number');
    assert.strictEqual(typeof (await tjs.vehicleStateAsync(options)).locked, 'boolean');
    assert.strictEqual(typeof (await tjs.vehicleConfigAsync(options)).car_type, 'string');
    assert.strictEqual(typeof (await tjs.guiSettingsAsync(options)).gui_temperature_units, 'string');
  });

  const state = async (group) => (await tjs.vehicleDataAsync(options))[group];
  const commands = [
    ['wake_up', () => tjs.wakeUpAsync(options), null],
    ['honk_horn', () => tjs.honkHornAsync(options), null],
    ['flash_lights', () => tjs.flashLightsAsync(options), null],
    ['door_lock', () => tjs.doorLockAsync(options), async () => assert.strictEqual((await state('vehicle_state')).locked, true)],
    ['door_unlock', () => tjs.doorUnlockAsync(options), async () => assert.strictEqual((await state('vehicle_state')).locked, false)],
    ['actuate_trunk front', () => tjs.openTrunkAsync(options, tjs.FRUNK), async () => assert.strictEqual((await state('vehicle_state')).ft, 1)],
    ['actuate_trunk rear', () => tjs.openTrunkAsync(options, tjs.TRUNK), async () => assert.strictEqual((await state('vehicle_state')).rt, 1)],
    ['auto_conditioning_start', () => tjs.climateStartAsync(options), async () => assert.strictEqual((await state('climate_state')).is_climate_on, true)],
    ['auto_conditioning_stop', () => tjs.climateStopAsync(options), async () => assert.strictEqual((await state('climate_state')).is_climate_on, false)],
    ['set_temps', () => tjs.setTempsAsync(options, 21.5, 20), async () => assert.strictEqual((await state('climate_state')).driver_temp_setting, 21.5)],
    ['remote_start_drive', () => tjs.remoteStartAsync(options), async () => assert.strictEqual((await state('vehicle_state')).remote_start, true)],
    ['set_charge_limit', () => tjs.setChargeLimitAsync(options, 75), async () => assert.strictEqual((await state('charge_state')).charge_limit_soc, 75)],
    ['charge_max_range', () => tjs.chargeMaxRangeAsync(options), async () => assert.strictEqual((await state('charge_state')).charge_to_max_range, true)],
    ['charge_standard', () => tjs.chargeStandardAsync(options), async () => assert.strictEqual((await state('charge_state')).charge_to_max_range, false)],
    ['charge_port_door_open', () => tjs.openChargePortAsync(options), async () => assert.strictEqual((await state('charge_state')).charge_port_door_open, true)],
    ['charge_port_door_close', () => tjs.closeChargePortAsync(options), async () => assert.strictEqual((await state('charge_state')).charge_port_door_open, false)],
    ['charge_start', () => tjs.startChargeAsync(options), async () => assert.strictEqual((await state('charge_state')).charging_state, 'Charging')],
    ['charge_stop', () => tjs.stopChargeAsync(options), async () => assert.strictEqual((await state('charge_state')).charging_state, 'Stopped')],
  ];
  for (const [name, run, effect] of commands) {
    await check(`teslajs: command ${name}`, async () => {
      const reply = await run();
      if (name === 'wake_up') {
        assert.strictEqual(reply.id_s, carId);
      } else {
        assert.deepStrictEqual(reply, {reason: '', result: true});
      }
      if (effect) await effect();
    });
  }

  tesla.child.kill('SIGTERM');
}

(async () => {
  await keybaseChecks();
  await teslaChecks();
  const passed = results.filter(Boolean).length;
  console.log(`conformance: ${passed} of ${results.length} checks passed`);
  process.exit(passed === results.length ? 0 : 1);
})().catch((error) => {
  console.log(`FAIL the driver itself: ${error && error.stack ? error.stack : error}`);
  process.exit(1);
});
