// The converter page in a real browser (Debian's chromium, driven by
// playwright-core) against a real quillow-service, used as a person would:
// files dropped or chosen, previews looked at, ZIPs downloaded.
import assert from 'node:assert/strict';
import {execFileSync} from 'node:child_process';
import {mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync} from 'node:fs';
import {tmpdir} from 'node:os';
import path from 'node:path';
import {after, before, test} from 'node:test';

import {chromium} from 'playwright-core';

import {startService} from './service_process.mjs';

const kRoot = path.resolve(import.meta.dirname, '../..');
const kServiceExecutable =
    process.env.QUILLOW_SERVICE ?? path.join(kRoot, 'build/service/app/quillow-service');
const kScreenshotDir = process.env.QUILLOW_SCREENSHOTS ?? path.join(kRoot, 'build/web-screenshots');
const kChromium = process.env.QUILLOW_CHROMIUM ?? '/usr/bin/chromium';
const kIconNames = ['alpha-sizes.ico', 'monochrome.ico', 'palette.ico', 'png-entry.ico',
                    'pointer.cur'];
const kIcons = kIconNames.map(
    (name) => ({name, bytes: readFileSync(path.join(kRoot, 'examples', name))}));
// A library built from the sample icons, and an animated cursor of two of
// them shown in the order 2, 1: the page groups their images by resource
// group and by frame.
const kProgram = {name: 'sample-icons-32.dll',
                  bytes: readFileSync(path.join(kRoot, 'examples', 'programs', 'sample-icons-32.dll'))};
const kAnimated = {name: 'busy.ani', bytes: animatedCursor(
    [kIcons[4].bytes, kIcons[3].bytes], [1, 0, 1])};
const kDropped = [...kIcons, kProgram, kAnimated];

function riffChunk(id, data) {
  const head = Buffer.alloc(8);
  head.write(id, 0, 'latin1');
  head.writeUInt32LE(data.length, 4);
  return Buffer.concat([head, data, Buffer.alloc(data.length % 2)]);
}

function animatedCursor(frames, sequence) {
  const header = Buffer.alloc(36);
  header.writeUInt32LE(36, 0);
  header.writeUInt32LE(frames.length, 4);
  header.writeUInt32LE(sequence.length, 8);
  header.writeUInt32LE(3, 32);  // frames are icons, a sequence follows
  const steps = Buffer.alloc(4 * sequence.length);
  sequence.forEach((frame, at) => steps.writeUInt32LE(frame, 4 * at));
  return riffChunk('RIFF', Buffer.concat([
    Buffer.from('ACON'), riffChunk('anih', header), riffChunk('seq ', steps),
    riffChunk('LIST', Buffer.concat([Buffer.from('fram'), ...frames.map((f) => riffChunk('icon', f))])),
  ]));
}

// Its name would be markup if the page put it into HTML unescaped.
const kNotIcon = {name: 'notes <i>&amp;.txt', bytes: Buffer.from('plain text, no icon\n')};
const kDesktop = {width: 1280, height: 900};
const kPhone = {width: 390, height: 844};

let service;
let browser;
let scratch;
const expectedImages = new Map();  // file name -> the upload route's image list

before(async () => {
  scratch = mkdtempSync(path.join(tmpdir(), 'quillow-web-'));
  service = await startService(kServiceExecutable);
  // Chromium refuses to start as root unless its sandbox is off (CI runs as root).
  const args = process.getuid?.() === 0 ? ['--no-sandbox'] : [];
  browser = await chromium.launch({executablePath: kChromium, headless: true, args});
  for (const icon of kDropped) expectedImages.set(icon.name, await uploadDirectly(icon));
});

after(async () => {
  await browser?.close();
  await service?.stop();
  if (scratch) rmSync(scratch, {recursive: true, force: true});
});

// What the service's own upload route says about `file`: the images the page
// must show.
async function uploadDirectly(file) {
  const form = new FormData();
  form.append('files[]', new Blob([file.bytes]), file.name);
  const reply = await fetch(`${service.url}/cgi-bin/upload.pl`, {method: 'POST', body: form});
  assert.equal(reply.status, 200);
  const [job] = await reply.json();
  assert.ok(job.icons.length > 0, `${file.name} holds images`);
  const images = job.icons.map(({width, height, bit_depth}) => ({width, height, bitDepth: bit_depth}));
  images.groups = job.icons.map(({group}) => group ?? '');
  return images;
}

// A page whose script errors, console errors and CSP violations are collected
// into `problems`, to be empty at the end.
async function openPage(contextOptions = {}) {
  const context = await browser.newContext(
      {viewport: kDesktop, locale: 'en-US', acceptDownloads: true, ...contextOptions});
  await context.addInitScript(() => {
    document.addEventListener('securitypolicyviolation', (event) => {
      console.error(`CSP violation: ${event.violatedDirective} ${event.blockedURI}`);
    });
  });
  const page = await context.newPage();
  const problems = [];
  page.on('pageerror', (error) => problems.push(`script error: ${error.message}`));
  page.on('console', (message) => {
    if (message.type() === 'error') problems.push(`console: ${message.text()} ${message.location().url}`);
  });
  return {context, page, problems};
}

async function dropFiles(page, files) {
  const dataTransfer = await page.evaluateHandle((sent) => {
    const transfer = new DataTransfer();
    for (const {name, base64} of sent) {
      const bytes = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
      transfer.items.add(new File([bytes], name));
    }
    return transfer;
  }, files.map(({name, bytes}) => ({name, base64: bytes.toString('base64')})));
  await page.dispatchEvent('#drop', 'dragover', {dataTransfer});
  await page.dispatchEvent('#drop', 'drop', {dataTransfer});
}

function fileArticle(page, name, within = '#results') {
  return page.locator(`${within} section[data-file=${JSON.stringify(name)}]`);
}

// Every finished file section once no file is still converting and every
// preview has loaded (or failed to).
async function waitForResults(page, count, within = '#results') {
  await page.waitForFunction(([expected, root]) => {
    const sections = document.querySelectorAll(`${root} section.file`);
    return sections.length === expected && !document.querySelector(`${root} [data-busy]`) &&
        Array.from(document.querySelectorAll(`${root} section img`)).every((image) => image.complete);
  }, [count, within], {timeout: 15000});
}

// The cards of one file as the page states them, with the size the preview
// really decoded to.
function cardsOf(article) {
  return article.locator('img').evaluateAll((images) => images.map((image) => ({
    stated: {width: image.dataset.width, height: image.dataset.height,
             bitDepth: image.dataset.bitDepth},
    decoded: {width: String(image.naturalWidth), height: String(image.naturalHeight)},
    alt: image.alt,
    source: image.getAttribute('src'),
    downloadName: image.closest('li').querySelector('a[data-download]').getAttribute('download'),
    controls: image.closest('li').querySelectorAll('a, button').length,
  })));
}

async function checkIconArticle(page, icon) {
  const article = fileArticle(page, icon.name);
  const cards = await cardsOf(article);
  const expected = expectedImages.get(icon.name);
  assert.deepEqual(cards.map((card) => card.stated), [...expected], icon.name);
  const taken = new Set();
  for (const card of cards) {
    assert.deepEqual(card.decoded, {width: card.stated.width, height: card.stated.height},
                     `${icon.name}: ${card.source} decodes at its stated size`);
    // Named as the client names them: -2, -3 for repeats of a size and depth.
    const stem = `${icon.name}_${card.stated.width}x${card.stated.height}_${card.stated.bitDepth}bit`;
    let name = `${stem}.png`;
    for (let copy = 2; taken.has(name); ++copy) name = `${stem}-${copy}.png`;
    taken.add(name);
    assert.equal(card.downloadName, name);
    assert.ok(card.alt.includes(icon.name), 'the preview has an alt text');
    assert.equal(card.controls, 1, 'one download control per card');
  }
  // Each run of one group under its caption, in the order the reply lists them.
  const captions = expected.groups.filter((group, at) => group && group !== expected.groups[at - 1]);
  assert.deepEqual(await article.locator('h3.group').allTextContents(), captions, icon.name);
  assert.equal(await article.getByRole('alert').count(), 0, `${icon.name} shows no alert`);
  return cards;
}

async function checkNotIconArticle(page) {
  const article = fileArticle(page, kNotIcon.name);
  await assert.doesNotReject(article.getByRole('alert').waitFor({timeout: 1000}));
  assert.equal(await article.getByRole('alert').getAttribute('data-text'), 'error_not_icon');
  assert.equal(await article.locator('img').count(), 0);
}

// name -> bytes of every entry of the ZIP at `archivePath`.
function unzip(archivePath) {
  const into = mkdtempSync(path.join(scratch, 'zip-'));
  execFileSync('unzip', ['-q', archivePath, '-d', into]);
  return new Map(readdirSync(into).map((name) => [name, readFileSync(path.join(into, name))]));
}

async function served(source) {
  const reply = await fetch(new URL(source, service.url));
  assert.equal(reply.status, 200, source);
  return Buffer.from(await reply.arrayBuffer());
}

// The ZIP behind the "download all" link holds exactly the PNGs the cards
// link to, under their download names.
async function checkZipOf(page, icon, cards) {
  const link = fileArticle(page, icon.name).locator('a.zip');
  const [download] = await Promise.all([page.waitForEvent('download'), link.click()]);
  assert.equal(download.suggestedFilename(), `${icon.name}.zip`);
  const archivePath = path.join(scratch, `${icon.name}.zip`);
  await download.saveAs(archivePath);
  const entries = unzip(archivePath);
  assert.deepEqual([...entries.keys()].sort(), cards.map((card) => card.downloadName).sort());
  for (const card of cards) {
    assert.ok(entries.get(card.downloadName).equals(await served(card.source)),
              `${card.downloadName} in the ZIP is the PNG the service serves`);
  }
}

// Texts whose contrast with the background behind them is under the 4.5:1
// that WCAG AA asks of normal text (3:1 for large text).
function lowContrastTexts(page) {
  return page.evaluate(() => {
    const channels = (colour) => colour.match(/[\d.]+/g).map(Number);
    const luminance = ([r, g, b]) => {
      const linear = (c) => (c /= 255) <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
      return 0.2126 * linear(r) + 0.7152 * linear(g) + 0.0722 * linear(b);
    };
    const background = (element) => {
      for (let at = element; at; at = at.parentElement) {
        const colour = channels(getComputedStyle(at).backgroundColor);
        if (colour.length < 4 || colour[3] > 0) return colour;
      }
      return [255, 255, 255];
    };
    const found = [];
    for (const element of document.querySelectorAll('body *')) {
      const own = Array.from(element.childNodes).some(
          (node) => node.nodeType === Node.TEXT_NODE && node.textContent.trim());
      if (!own || !element.checkVisibility()) continue;
      const style = getComputedStyle(element);
      const [fore, back] = [luminance(channels(style.color)), luminance(background(element))];
      const ratio = (Math.max(fore, back) + 0.05) / (Math.min(fore, back) + 0.05);
      const size = parseFloat(style.fontSize);
      const large = size >= 24 || (size >= 18.66 && Number(style.fontWeight) >= 700);
      if (ratio < (large ? 3 : 4.5)) found.push(`${element.textContent.trim()}: ${ratio.toFixed(2)}`);
    }
    return found;
  });
}

async function screenshot(page, name) {
  mkdirSync(kScreenshotDir, {recursive: true});
  await page.screenshot({path: path.join(kScreenshotDir, name), fullPage: true});
}

test('dropped icons show every image at its size, the non-icon an alert, and each ZIP holds ' +
     'the served PNGs', async () => {
  const {context, page, problems} = await openPage();
  try {
    await page.goto(service.url + '/');
    await dropFiles(page, [...kDropped, kNotIcon]);
    await waitForResults(page, kDropped.length + 1);
    for (const icon of kDropped) {
      const cards = await checkIconArticle(page, icon);
      await checkZipOf(page, icon, cards);
    }
    await checkNotIconArticle(page);
    assert.deepEqual(await lowContrastTexts(page), []);

    await screenshot(page, 'desktop.png');
    await page.setViewportSize(kPhone);
    const overflow = await page.evaluate(
        () => document.documentElement.scrollWidth - document.documentElement.clientWidth);
    assert.equal(overflow, 0, 'nothing sticks out sideways at phone width');
    await screenshot(page, 'phone.png');
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('without script the form posts the chosen files and answers the same results', async () => {
  const {context, page, problems} = await openPage({javaScriptEnabled: false});
  try {
    await page.goto(service.url + '/');
    const chosen = [...kIcons, kNotIcon].map(
        ({name, bytes}) => ({name, mimeType: 'application/octet-stream', buffer: bytes}));
    await page.setInputFiles('#files', chosen);
    await Promise.all([page.waitForURL(/\/convert/), page.click('#convert')]);
    await waitForResults(page, kIcons.length + 1);
    for (const icon of kIcons) {
      const cards = await checkIconArticle(page, icon);
      for (const card of cards) await served(card.source);
    }
    await checkZipOf(page, kIcons[0], await cardsOf(fileArticle(page, kIcons[0].name)));
    await checkNotIconArticle(page);
    await screenshot(page, 'no-script.png');
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('each file that fails gets its own alert and does not stop the others', async () => {
  const {context, page, problems} = await openPage();
  try {
    await page.goto(service.url + '/');
    // The service's real request cap refuses this one; the two cut off or
    // turned away on their way there stand for a lost network and a full
    // service.
    const tooLarge = {name: 'huge.ico', bytes: Buffer.alloc(3 * 1024 * 1024, 1)};
    const lost = {name: 'lost.ico', bytes: kIcons[1].bytes};
    const turnedAway = {name: 'busy.ico', bytes: kIcons[1].bytes};
    await page.route('**/cgi-bin/upload.pl', (route) => {
      const body = route.request().postDataBuffer()?.toString('latin1') ?? '';
      if (body.includes('filename="lost.ico"')) return route.abort('connectionfailed');
      if (body.includes('filename="busy.ico"')) {
        return route.fulfill({status: 503, headers: {'Retry-After': '2'}, body: 'busy'});
      }
      return route.continue();
    });
    await dropFiles(page, [tooLarge, lost, kIcons[2], turnedAway]);
    await waitForResults(page, 4);
    for (const [file, key] of [[tooLarge, 'error_too_large'], [lost, 'error_network'],
                               [turnedAway, 'error_busy']]) {
      const alert = fileArticle(page, file.name).getByRole('alert');
      assert.equal(await alert.getAttribute('data-text'), key, file.name);
    }
    await checkIconArticle(page, kIcons[2]);
    // The browser logs the refused and failed loads; nothing else may appear.
    const expected = /status of (413|503)|ERR_CONNECTION_FAILED/;
    assert.deepEqual(problems.filter((problem) => !expected.test(problem)), []);
  } finally {
    await context.close();
  }
});

test('the page speaks the browser\'s language and switches without reloading', async () => {
  const {context, page, problems} = await openPage({locale: 'zh-CN'});
  try {
    await page.goto(service.url + '/');
    assert.equal(await page.locator('h1').textContent(), '图标转 PNG');
    assert.equal(await page.locator('html').getAttribute('lang'), 'zh');
    await page.getByRole('link', {name: 'English'}).click();
    assert.equal(await page.locator('h1').textContent(), 'Icon to PNG');
    assert.equal(await page.locator('html').getAttribute('lang'), 'en');
    assert.match(page.url(), /\?lang=en$/);
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('by keyboard alone a file is chosen and its downloads are reached', async () => {
  const {context, page, problems} = await openPage();
  try {
    // Listening before the page loads turns the browser's own dialog into
    // this event before any key can open it.
    const chooserShown = page.waitForEvent('filechooser');
    await page.goto(service.url + '/');
    const focused = [];
    const kMaxTabs = 10;
    for (let i = 0; i < kMaxTabs && !focused.includes('files'); ++i) {
      await page.keyboard.press('Tab');
      focused.push(await page.evaluate(() => document.activeElement?.id ?? ''));
    }
    assert.ok(focused.includes('files'), `Tab reaches the file chooser (${focused})`);
    // The chooser opens on Space as on a click; the test answers its dialog.
    await page.keyboard.press('Space');
    const chooser = await chooserShown;
    await chooser.setFiles([{name: kIcons[1].name, mimeType: 'image/x-icon',
                             buffer: kIcons[1].bytes}]);
    await waitForResults(page, 1);
    await checkIconArticle(page, kIcons[1]);
    const reached = [];
    for (let i = 0; i < kMaxTabs && !reached.includes('zip'); ++i) {
      await page.keyboard.press('Tab');
      reached.push(await page.evaluate(() => document.activeElement?.className ?? ''));
    }
    assert.ok(reached.includes('zip'), 'Tab reaches "download all"');
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});
