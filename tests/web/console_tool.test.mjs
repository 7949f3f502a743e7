// The page hands out the console client: with --public-url its "console
// tool" section links to the Windows client's ZIP, which is downloaded here
// through that link as a person would, unpacked and checked; then, when a
// real quillow.exe and wine are given (QUILLOW_WINDOWS_CLIENT, QUILLOW_WINE;
// scripts/test-windows.sh gives both), the unpacked exe converts the example
// icons under wine with no settings but the quillow.ini beside it. Without
// --public-url the page has no such section and the ZIP's route answers 404.
import assert from 'node:assert/strict';
import {execFileSync, spawnSync} from 'node:child_process';
import {copyFileSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync,
        writeFileSync} from 'node:fs';
import {createServer} from 'node:net';
import {tmpdir} from 'node:os';
import path from 'node:path';
import {after, before, test} from 'node:test';

import {chromium} from 'playwright-core';

import {startService} from './service_process.mjs';

const kRoot = path.resolve(import.meta.dirname, '../..');
const kServiceExecutable =
    process.env.QUILLOW_SERVICE ?? path.join(kRoot, 'build/service/app/quillow-service');
const kChromium = process.env.QUILLOW_CHROMIUM ?? '/usr/bin/chromium';
const kWindowsClient = process.env.QUILLOW_WINDOWS_CLIENT;
const kWine = process.env.QUILLOW_WINE;
const kZipPath = '/download/quillow-windows.zip';
const kByteOrderMark = Buffer.from([0xef, 0xbb, 0xbf]);
const kWineDeadlineMs = 120000;

let scratch;
let browser;

before(async () => {
  scratch = mkdtempSync(path.join(tmpdir(), 'quillow-console-tool-'));
  const args = process.getuid?.() === 0 ? ['--no-sandbox'] : [];
  browser = await chromium.launch({executablePath: kChromium, headless: true, args});
});

after(async () => {
  await browser?.close();
  if (scratch) rmSync(scratch, {recursive: true, force: true});
});

// A loopback port free a moment ago: the public URL must name the port before
// the service starts.
async function freePort() {
  const probe = createServer();
  await new Promise((resolve) => probe.listen(0, '127.0.0.1', resolve));
  const {port} = probe.address();
  await new Promise((resolve) => probe.close(resolve));
  return port;
}

// A service whose public URL is its own address; another process may take
// the probed port in between, so a few tries.
async function startPublicService(exe) {
  for (let attempt = 1; ; ++attempt) {
    const port = await freePort();
    const publicUrl = `http://127.0.0.1:${port}/`;
    try {
      const service = await startService(kServiceExecutable, {
        listen: `127.0.0.1:${port}`,
        extraArguments: ['--public-url', publicUrl, '--windows-client', exe],
      });
      return {...service, publicUrl};
    } catch (error) {
      if (attempt === 3) throw error;
    }
  }
}

async function openPage(url) {
  const context = await browser.newContext({locale: 'en-US', acceptDownloads: true});
  const page = await context.newPage();
  const problems = [];
  page.on('pageerror', (error) => problems.push(`script error: ${error.message}`));
  page.on('console', (message) => {
    if (message.type() === 'error') problems.push(`console: ${message.text()}`);
  });
  await page.goto(url);
  return {context, page, problems};
}

// Every file below `root`, as paths relative to it with forward slashes.
function listFiles(root, prefix = '') {
  return readdirSync(path.join(root, prefix), {withFileTypes: true}).flatMap((entry) => {
    const relative = prefix ? `${prefix}/${entry.name}` : entry.name;
    return entry.isDirectory() ? listFiles(root, relative) : [relative];
  }).sort();
}

function checkWindowsText(bytes, name) {
  assert.ok(bytes.subarray(0, 3).equals(kByteOrderMark), `${name} starts with a byte-order mark`);
  const text = bytes.toString('utf8');
  assert.equal(text.split('\n').filter((line) => !line.endsWith('\r')).length, 1,
               `${name}: every line ends with CR LF`);  // the one piece after the last LF
  return text;
}

test('the section links to a ZIP of one folder whose quillow.ini names this service, and ' +
     'the unpacked exe converts through it', async (t) => {
  let exe = kWindowsClient;
  if (!exe) {
    exe = path.join(scratch, 'stand-in.exe');
    writeFileSync(exe, 'MZ stand-in for quillow.exe\n');
  }
  const service = await startPublicService(exe);
  t.after(() => service.stop());
  const {context, page, problems} = await openPage(service.url);
  t.after(() => context.close());

  const section = page.getByRole('region', {name: 'Console tool'});
  await section.waitFor({timeout: 5000});
  assert.ok((await section.textContent()).includes(`QUILLOW_SERVICE=${service.publicUrl}`),
            'the Linux line names the public URL');
  const link = section.getByRole('link', {name: 'Download quillow for Windows (ZIP)'});
  assert.equal(await link.getAttribute('href'), kZipPath);
  const [download] = await Promise.all([page.waitForEvent('download'), link.click()]);
  assert.equal(download.suggestedFilename(), 'quillow-windows.zip');
  const archive = path.join(scratch, 'quillow-windows.zip');
  await download.saveAs(archive);
  assert.deepEqual(problems, []);

  const unpacked = path.join(scratch, 'unpacked');
  execFileSync('unzip', ['-q', archive, '-d', unpacked]);
  assert.deepEqual(listFiles(unpacked),
                   ['quillow/README.txt', 'quillow/quillow.exe', 'quillow/quillow.ini']);
  assert.ok(readFileSync(path.join(unpacked, 'quillow/quillow.exe')).equals(readFileSync(exe)));
  const settings = checkWindowsText(readFileSync(path.join(unpacked, 'quillow/quillow.ini')),
                                    'quillow.ini');
  assert.match(settings, new RegExp(`\\r\\n\\[service\\]\\r\\nurl = ${service.publicUrl}\\r\\n`));
  const readme = checkWindowsText(readFileSync(path.join(unpacked, 'quillow/README.txt')),
                                  'README.txt');
  for (const phrase of ['运行', '输出文件', '更换服务', 'Running it', 'Output files',
                        'Changing the service', 'a.ico_16x16_32bit.png']) {
    assert.ok(readme.includes(phrase), `README.txt says "${phrase}"`);
  }

  if (!kWindowsClient || !kWine) {
    t.diagnostic('no QUILLOW_WINDOWS_CLIENT and QUILLOW_WINE: the exe was not run');
    return;
  }
  // The unpacked folder as a user has it: the exe and its quillow.ini, and
  // nothing else pointing anywhere (no QUILLOW_SERVICE, no user settings).
  const work = path.join(scratch, 'icons');
  mkdirSync(work);
  const icons = readdirSync(path.join(kRoot, 'examples')).filter((name) => /\.(ico|cur)$/.test(name));
  for (const name of icons) copyFileSync(path.join(kRoot, 'examples', name), path.join(work, name));
  const environment = {...process.env};
  for (const name of ['QUILLOW_SERVICE', 'QUILLOW_SERVICE_HOST']) delete environment[name];
  const run = spawnSync(kWine, [path.join(unpacked, 'quillow/quillow.exe'), '*.ico', '*.cur'],
                        {cwd: work, env: environment, timeout: kWineDeadlineMs, stdio: 'pipe'});
  const said = `${run.stdout}${run.stderr}`;
  assert.equal(run.status, 0, `quillow.exe under wine: status ${run.status}\n${said}`);
  const pngs = readdirSync(work).filter((name) => name.endsWith('.png'));
  for (const name of icons) {
    assert.ok(pngs.some((png) => png.startsWith(`${name}_`)), `${name} gave its PNGs`);
  }
  t.diagnostic(`quillow.exe under wine: ${icons.length} icons, ${pngs.length} PNG files through ` +
               service.publicUrl);
});

test('without --public-url the page has no console tool section and the ZIP is not found',
     async (t) => {
  const service = await startService(kServiceExecutable);
  t.after(() => service.stop());
  const {context, page} = await openPage(service.url);
  t.after(() => context.close());
  await page.getByRole('heading', {level: 1}).waitFor({timeout: 5000});
  assert.equal(await page.locator('#console-tool').count(), 0);
  assert.equal((await fetch(`${service.url}${kZipPath}`)).status, 404);
});
