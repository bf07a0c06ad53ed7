// The page in a real Chromium against the real binary: how it looks, on a phone too, its button, the
// back button, and other sites' forms, frames and names re-pointed at the host.
//
// Run through run.sh, which gives it a network namespace of its own. The service runs with the
// stand-in wg and wg-quick (fake_wg) so the tunnel's state is a file the test can read and set.
import { after, before, beforeEach, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { chromium } from 'playwright-core';

const origin = 'http://127.0.0.1';

// A temporary tree with bin/wg and bin/wg-quick linked to the stand-in, and its state/ directory.
class Sandbox {
  constructor() {
    this.root = fs.mkdtempSync(path.join(os.tmpdir(), 'wirelamp-browser-'));
    this.bin = path.join(this.root, 'bin');
    this.state = path.join(this.root, 'state');
    fs.mkdirSync(this.bin);
    fs.mkdirSync(this.state);
    for (const tool of ['wg', 'wg-quick']) fs.symlinkSync(process.env.FAKE_WG_BINARY, path.join(this.bin, tool));
  }

  reset() {
    for (const name of fs.readdirSync(this.state)) fs.rmSync(path.join(this.state, name));
  }

  setTunnelUp(up) {
    if (up) fs.writeFileSync(path.join(this.state, 'up'), '');
    else fs.rmSync(path.join(this.state, 'up'), { force: true });
  }

  tunnelUp() {
    return fs.existsSync(path.join(this.state, 'up'));
  }

  setMode(tool, mode) {
    fs.writeFileSync(path.join(this.state, `${tool}.mode`), `${mode}\n`);
  }

  calls() {
    const file = path.join(this.state, 'calls');
    return fs.existsSync(file) ? fs.readFileSync(file, 'utf8').split('\n').filter(Boolean) : [];
  }

  // Only the wg-quick runs: the browser's own requests (its favicon) add probes at times of its choosing.
  switches() {
    return this.calls().filter((call) => call.startsWith('wg-quick '));
  }
}

async function waitForPort(port, host, service) {
  const deadline = Date.now() + 10_000;
  for (;;) {
    const open = await new Promise((resolve) => {
      const socket = net.connect(port, host, () => resolve(true));
      socket.on('error', () => resolve(false));
      socket.on('connect', () => socket.destroy());
    });
    if (open) return;
    if (service.exitCode !== null || Date.now() > deadline) throw new Error('wirelamp did not start listening');
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
}

// Another site: at /frame the page in an invisible frame over the whole window, for a click
// meant for the site to land on the button; anywhere else a form that posts to the toggle on load.
function attackerSite() {
  return http.createServer((request, response) => {
    response.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
    if (request.url === '/frame') {
      response.end(
        `<!DOCTYPE html><body style="margin:0"><p>Click anywhere to win</p>` +
          `<iframe src="${origin}/" onload="window.framed = true" ` +
          `style="position:fixed;inset:0;width:100%;height:100%;border:0;opacity:0"></iframe></body>`,
      );
      return;
    }
    response.end(
      `<!DOCTYPE html><body onload="document.forms[0].submit()">` +
        `<form method="POST" action="${origin}/toggle"><input name="prize" value="1"></form></body>`,
    );
  });
}

// Names Chromium resolves to the service without DNS: a public one, as a rebinding attack would
// point it here, and one of the local network's own.
const reboundName = 'rebound.example';
const localName = 'lamp.lan';

const privateNetwork = process.env.WIRELAMP_PRIVATE_NETWORK === '1';

describe('the page in Chromium', { skip: privateNetwork ? false : 'run through run.sh, in a network namespace of its own' }, () => {
  const artifacts = process.env.WIRELAMP_ARTIFACTS || path.join(os.tmpdir(), 'wirelamp-browser-artifacts');
  let sandbox;
  let service;
  let attacker;
  let profile;
  let browser;
  let page;

  before(async () => {
    fs.mkdirSync(artifacts, { recursive: true });
    sandbox = new Sandbox();
    const log = fs.openSync(path.join(sandbox.root, 'service.log'), 'w');
    service = spawn(process.env.WIRELAMP_BINARY, [], {
      cwd: sandbox.root,
      env: { PATH: sandbox.bin, WIRELAMP_FAKE_DIR: sandbox.state },
      stdio: ['ignore', 'ignore', log],
    });
    await waitForPort(80, '127.0.0.1', service);
    attacker = attackerSite();
    await new Promise((resolve) => attacker.listen(8080, '0.0.0.0', resolve));

    profile = fs.mkdtempSync(path.join(os.tmpdir(), 'wirelamp-chromium-'));
    browser = await chromium.launchPersistentContext(profile, {
      executablePath: '/usr/bin/chromium',
      headless: true,
      viewport: { width: 800, height: 600 },
      args: [
        '--no-sandbox', // root cannot use Chromium's sandbox
        '--disable-gpu', // there is none to draw with
        // Nothing but the test's own requests: no first-run pages, updates, sync or QUIC probes.
        '--disable-quic',
        '--no-first-run',
        '--disable-background-networking',
        '--disable-component-update',
        '--disable-sync',
        `--host-resolver-rules=MAP ${reboundName} 127.0.0.1, MAP ${localName} 127.0.0.1`,
      ],
    });
  });

  after(async () => {
    await browser?.close();
    attacker?.close();
    service?.kill('SIGKILL');
    if (profile) fs.rmSync(profile, { recursive: true, force: true });
    if (sandbox) fs.rmSync(sandbox.root, { recursive: true, force: true });
  });

  beforeEach(async () => {
    sandbox.reset();
    await page?.close();
    page = await browser.newPage();
  });

  // Clicks the page's one button and returns the answer to the POST it makes.
  async function clickButton() {
    const answered = page.waitForResponse((response) => response.request().method() === 'POST');
    await page.click('button');
    return answered;
  }

  async function waitForStatus(text) {
    await page.locator('.status', { hasText: text }).waitFor({ timeout: 5000 });
  }

  const looks = {
    down: { status: 'VPN DOWN', button: 'Turn VPN On', colour: 'rgb(248, 113, 113)', buttonColour: 'rgb(74, 222, 128)' },
    up: { status: 'VPN UP', button: 'Turn VPN Off', colour: 'rgb(74, 222, 128)', buttonColour: 'rgb(248, 113, 113)' },
  };

  // Computed colours and geometry rather than pixels: fonts may differ, the design may not.
  async function expectLook(look) {
    await waitForStatus(look.status);
    assert.equal(page.url(), `${origin}/`);
    assert.equal(await page.title(), 'Wirelamp');
    assert.equal((await page.locator('.status').innerText()).trim(), look.status);
    assert.equal(await page.locator('button').innerText(), look.button);
    // Markup and style sheet must agree on the class names, or the page renders grey.
    const drawn = await page.evaluate(() => {
      const style = (selector) => getComputedStyle(document.querySelector(selector));
      const box = (selector) => document.querySelector(selector).getBoundingClientRect().toJSON();
      return {
        text: style('.status').color,
        dot: style('.dot').backgroundColor,
        dotBox: box('.dot'),
        button: style('button').backgroundColor,
        page: style('body').backgroundColor,
        card: box('.card'),
        view: { width: innerWidth, height: innerHeight },
      };
    });
    assert.equal(drawn.text, look.colour);
    assert.equal(drawn.dot, look.colour);
    assert.deepEqual([drawn.dotBox.width, drawn.dotBox.height], [14, 14]);
    assert.equal(drawn.button, look.buttonColour);
    assert.equal(drawn.page, 'rgb(17, 17, 17)');
    const centre = { x: drawn.card.x + drawn.card.width / 2, y: drawn.card.y + drawn.card.height / 2 };
    assert.ok(Math.abs(centre.x - drawn.view.width / 2) <= 1, JSON.stringify(drawn));
    assert.ok(Math.abs(centre.y - drawn.view.height / 2) <= 1, JSON.stringify(drawn));
  }

  test('draws the tunnel down in red, centred on the dark page, with a green button', async () => {
    await page.goto(`${origin}/`);
    await expectLook(looks.down);
    await page.screenshot({ path: path.join(artifacts, 'page-down.png') });
  });

  test('while up, a quiet line under the status says when the provider answered, and while it has not the page looks again by itself', async () => {
    const key = 'k3bXC2ZDq6Vcs7oNRdQnCYWj8r6tUkl8dZ3JF6D9KCo=';
    const handshakes = (seconds) => fs.writeFileSync(path.join(sandbox.state, 'wg.output'), `${key}\t${seconds}\n`);
    sandbox.setTunnelUp(true);
    handshakes(0);
    await page.goto(`${origin}/`);
    await expectLook(looks.up);
    const line = page.locator('.handshake');
    assert.equal(await line.innerText(), 'The provider has not answered yet');
    const drawn = await page.evaluate(() => {
      const box = (selector) => document.querySelector(selector).getBoundingClientRect().toJSON();
      return {
        colour: getComputedStyle(document.querySelector('.handshake')).color,
        status: box('.status'),
        line: box('.handshake'),
        button: box('button'),
      };
    });
    assert.equal(drawn.colour, 'rgb(156, 163, 175)');
    // Between the status and the button, clear of both.
    assert.ok(drawn.status.bottom <= drawn.line.top && drawn.line.bottom <= drawn.button.top, JSON.stringify(drawn));

    // The provider answers: the page, not the visitor, asks again and shows it.
    handshakes(Math.floor(Date.now() / 1000));
    await page.locator('.handshake', { hasText: /^Last handshake \d+ s ago$/ }).waitFor({ timeout: 8000 });
    assert.equal(page.url(), `${origin}/`);
    await page.screenshot({ path: path.join(artifacts, 'page-up-handshake.png') });
  });

  test('its button switches the tunnel both ways, and reloading after a switch switches nothing', async () => {
    await page.goto(`${origin}/`);
    const up = await clickButton();
    assert.equal(up.status(), 303);
    assert.equal(up.headers().location, '/');
    // What the service's same-origin check sees from a real browser's own form.
    const sent = await up.request().allHeaders();
    assert.equal(sent['sec-fetch-site'], 'same-origin');
    assert.equal(sent.origin, origin);
    await expectLook(looks.up);
    assert.ok(sandbox.tunnelUp());
    assert.deepEqual(sandbox.switches(), ['wg-quick up mullvad']);
    await page.screenshot({ path: path.join(artifacts, 'page-up.png') });

    // The 303 turned the POST into a GET, so a reload asks again and does not post again.
    const probes = sandbox.calls().length;
    await page.reload();
    await waitForStatus('VPN UP');
    assert.ok(sandbox.calls().length > probes);
    assert.deepEqual(sandbox.switches(), ['wg-quick up mullvad']);

    assert.equal((await clickButton()).status(), 303);
    await expectLook(looks.down);
    assert.ok(!sandbox.tunnelUp());
    assert.deepEqual(sandbox.switches(), ['wg-quick up mullvad', 'wg-quick down mullvad']);
  });

  test('two tabs showing the tunnel down, pressed one after the other, both leave it up', async () => {
    const second = await browser.newPage();
    try {
      await page.goto(`${origin}/`);
      await second.goto(`${origin}/`);
      await waitForStatus('VPN DOWN');
      await second.locator('.status', { hasText: 'VPN DOWN' }).waitFor({ timeout: 5000 });

      assert.equal((await clickButton()).status(), 303);
      await waitForStatus('VPN UP');
      // The second tab still shows the tunnel down and offers to turn it on.
      assert.equal(await second.locator('button').innerText(), 'Turn VPN On');
      const answered = second.waitForResponse((response) => response.request().method() === 'POST');
      await second.click('button');
      assert.equal((await answered).status(), 303);
      await second.locator('.status', { hasText: 'VPN UP' }).waitFor({ timeout: 5000 });
      assert.ok(sandbox.tunnelUp());
      assert.deepEqual(sandbox.switches(), ['wg-quick up mullvad']);
    } finally {
      await second.close();
    }
  });

  test('a double click on a slow switch ends in the state asked for, with no error page', async () => {
    sandbox.setMode('wg-quick', 'sleep 800');
    const statuses = [];
    let posts = 0;
    page.on('request', (request) => {
      if (request.method() === 'POST') posts += 1;
    });
    page.on('response', (response) => {
      if (response.request().method() === 'POST') statuses.push(response.status());
    });
    await page.goto(`${origin}/`);
    await waitForStatus('VPN DOWN');
    // A second press while the first one's switch still runs, as an impatient finger makes it.
    const button = await page.locator('button').boundingBox();
    const at = [button.x + button.width / 2, button.y + button.height / 2];
    await page.mouse.click(...at);
    await new Promise((resolve) => setTimeout(resolve, 300));
    await page.mouse.click(...at);
    await waitForStatus('VPN UP');
    assert.ok(sandbox.tunnelUp());
    // The second press joined the first one's switch: one `up`. The browser dropped the first
    // answer for the second, which must not be an error.
    assert.equal(posts, 2);
    assert.deepEqual(sandbox.switches(), ['wg-quick up mullvad']);
    assert.ok(statuses.length >= 1 && statuses.every((status) => status === 303), statuses.join());
    assert.equal(await page.locator('button').innerText(), 'Turn VPN Off');
  });

  for (const state of ['down', 'up']) {
    test(`on a 360 px wide phone the card with the tunnel ${state} fits without sideways scrolling`, async () => {
      await page.setViewportSize({ width: 360, height: 740 });
      sandbox.setTunnelUp(state === 'up');
      await page.goto(`${origin}/`);
      await waitForStatus(looks[state].status);
      const fit = await page.evaluate(() => ({
        scrollWidth: document.documentElement.scrollWidth,
        card: document.querySelector('.card').getBoundingClientRect().toJSON(),
      }));
      assert.ok(fit.scrollWidth <= 360, JSON.stringify(fit));
      assert.ok(fit.card.left >= 0 && fit.card.right <= 360, JSON.stringify(fit));
    });
  }

  test("a failed switch shows the tool's failure as plain text", async () => {
    sandbox.setMode('wg-quick', 'exit 1');
    await page.goto(`${origin}/`);
    const answer = await clickButton();
    assert.equal(answer.status(), 500);
    assert.equal(answer.headers()['content-type'], 'text/plain; charset=utf-8');
    assert.equal((await page.locator('body').innerText()).trim(), 'exit status 1');
    assert.ok(!sandbox.tunnelUp());
  });

  // Playwright turns the back-forward cache off, so going back loads the page again, from the
  // browser's HTTP cache if the page let it keep a copy.
  test('going back shows the state the tunnel is in now, not the one the page showed before', async () => {
    const expectShown = async (status, button) => {
      assert.equal((await page.locator('.status').innerText()).trim(), status);
      assert.equal(await page.locator('button').innerText(), button);
    };
    await page.goto(`${origin}/`);
    await waitForStatus('VPN DOWN');
    assert.equal((await clickButton()).status(), 303);
    await waitForStatus('VPN UP');
    // Back to the entry that showed the tunnel down, after a switch by this page.
    await page.goBack();
    await expectShown('VPN UP', 'Turn VPN Off');

    // Away and back, while someone else takes the tunnel down.
    await page.goto(`${origin}/elsewhere`);
    await waitForStatus('VPN UP');
    sandbox.setTunnelUp(false);
    await page.goBack();
    await expectShown('VPN DOWN', 'Turn VPN On');
    assert.deepEqual(sandbox.switches(), ['wg-quick up mullvad']);
  });

  const names = [
    { name: reboundName, status: 403, switches: [] },
    { name: localName, status: 303, switches: ['wg-quick up mullvad'] },
  ];
  for (const { name, status, switches } of names) {
    test(`the page opened as http://${name}/ ${status === 403 ? 'cannot switch' : 'switches'} the tunnel`, async () => {
      await page.goto(`http://${name}/`);
      await waitForStatus('VPN DOWN');
      const answer = await clickButton();
      // To the browser this is the page's own origin, so the same-origin check alone lets it through.
      // (Chromium sends Sec-Fetch-Site only to secure origins and to 127.0.0.1, not to these.)
      assert.equal((await answer.request().allHeaders()).origin, `http://${name}`);
      assert.equal(answer.status(), status);
      if (status === 403) {
        const text = (await page.locator('body').innerText()).trim();
        assert.match(text, /^host name refused: .*IP address or local name/);
      } else {
        await waitForStatus('VPN UP');
      }
      assert.deepEqual(sandbox.switches(), switches);
    });
  }

  test('a page on another origin cannot frame the page, so a click on it switches nothing', async () => {
    // Where the button is when the page fills the window, as it would in the invisible frame.
    await page.goto(`${origin}/`);
    const button = await page.locator('button').boundingBox();
    const framed = page.waitForResponse((response) => response.url() === `${origin}/`);
    await page.goto('http://127.0.0.2:8080/frame');
    assert.equal((await framed).status(), 200);
    await page.waitForFunction(() => window.framed === true);
    const frame = page.frames().find((candidate) => candidate !== page.mainFrame());
    assert.equal(await frame.locator('button').count(), 0, `the frame loaded ${frame.url()}`);

    const posted = page.waitForRequest((request) => request.method() === 'POST', { timeout: 1000 });
    await page.mouse.click(button.x + button.width / 2, button.y + button.height / 2);
    await assert.rejects(posted, /Timeout/);
    assert.deepEqual(sandbox.switches(), []);
  });

  const attacks = [
    { site: 'http://127.0.0.2:8080', fetchSite: 'cross-site' },
    // The same host on another port is the same site but not the same origin.
    { site: 'http://127.0.0.1:8080', fetchSite: 'same-site' },
  ];
  for (const attack of attacks) {
    test(`a page on ${attack.site} that posts a form on load cannot switch the tunnel`, async () => {
      const answered = page.waitForResponse((response) => response.url() === `${origin}/toggle`);
      await page.goto(`${attack.site}/`);
      const answer = await answered;
      assert.equal((await answer.request().allHeaders())['sec-fetch-site'], attack.fetchSite);
      assert.equal(answer.status(), 403);
      await page.waitForURL(`${origin}/toggle`);
      assert.equal((await page.locator('body').innerText()).trim(), 'cross-origin request refused');
      assert.ok(!sandbox.tunnelUp());
      assert.deepEqual(sandbox.switches(), []);
    });
  }
});
