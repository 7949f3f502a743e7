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

// One part of the page, for the docs: smaller than the whole page.
async function screenshotOf(locator, name) {
  mkdirSync(kScreenshotDir, {recursive: true});
  await locator.screenshot({path: path.join(kScreenshotDir, name)});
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

test('an image the service did not convert gets its card\'s own alert, saying why', async () => {
  const {context, page, problems} = await openPage();
  try {
    await page.goto(service.url + '/');
    // The first image as cut off by the upload's share of the service, the
    // second as failed otherwise; the others load.
    await page.route(/\/png\.php\?i=[01]&/, (route) => {
      const cutOff = route.request().url().includes('?i=0&');
      return route.fulfill({status: cutOff ? 422 : 500, body: 'not converted\n'});
    });
    await dropFiles(page, [kIcons[2]]);
    await waitForResults(page, 1);
    const cards = fileArticle(page, kIcons[2].name).locator('li.card');
    await page.waitForFunction(
        () => document.querySelectorAll('li.card [role=alert]').length === 2, null, {timeout: 15000});
    const alerts = await cards.evaluateAll((items) => items.map((item) => {
      const alert = item.querySelector('[role=alert]');
      return alert ? [alert.dataset.text, alert.textContent] : null;
    }));
    assert.deepEqual(alerts.slice(0, 2), [
      ['error_image_cut_off',
       'Not converted: this file\'s images used up one upload\'s share of the service.'],
      ['error_image', 'This image could not be loaded (HTTP 500).'],
    ]);
    assert.ok(alerts.length > 2 && alerts.slice(2).every((alert) => alert === null), 'the others load');
    const expected = /status of (422|500)/;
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

// An icon of 32-bit bitmap entries, one per side, each a gradient with a
// transparent corner.
function bitmapIcon(sides) {
  const entries = sides.map((side) => {
    const maskRow = Math.ceil(side / 32) * 4;
    const entry = Buffer.alloc(40 + side * side * 4 + maskRow * side);
    entry.writeUInt32LE(40, 0);
    entry.writeInt32LE(side, 4);
    entry.writeInt32LE(side * 2, 8);
    entry.writeUInt16LE(1, 12);
    entry.writeUInt16LE(32, 14);
    for (let i = 0; i < side * side; ++i) {
      const at = 40 + i * 4;
      entry[at] = (i * 7) & 0xFF;
      entry[at + 1] = (i * 3) & 0xFF;
      entry[at + 2] = 200;
      entry[at + 3] = i === 0 && side > 1 ? 0 : 255;
    }
    return entry;
  });
  const directory = Buffer.alloc(6 + 16 * sides.length);
  directory.writeUInt16LE(1, 2);
  directory.writeUInt16LE(sides.length, 4);
  let offset = directory.length;
  sides.forEach((side, i) => {
    directory[6 + i * 16] = side % 256;
    directory[7 + i * 16] = side % 256;
    directory.writeUInt16LE(1, 10 + i * 16);
    directory.writeUInt16LE(32, 12 + i * 16);
    directory.writeUInt32LE(entries[i].length, 14 + i * 16);
    directory.writeUInt32LE(offset, 18 + i * 16);
    offset += entries[i].length;
  });
  return Buffer.concat([directory, ...entries]);
}

// Every file of the ZIP at `archivePath`, folders included: "folder/name" -> bytes.
function unzipTree(archivePath) {
  const into = mkdtempSync(path.join(scratch, 'zip-'));
  execFileSync('unzip', ['-q', archivePath, '-d', into]);
  const found = new Map();
  for (const folder of readdirSync(into)) {
    for (const name of readdirSync(path.join(into, folder))) {
      found.set(`${folder}/${name}`, readFileSync(path.join(into, folder, name)));
    }
  }
  return found;
}

const kPreviewIcon = {name: 'sizes.ico', bytes: bitmapIcon([1, 16, 48, 64, 256])};
// Side of the image -> the CSS px it is shown at, and how.
const kShown = new Map([[1, [16, 'pixelated']], [16, [16, 'auto']], [48, [48, 'auto']],
                        [64, [64, 'auto']], [256, [128, 'auto']]]);

// Each preview as shown: its box, its own size, how large it is drawn and
// with which rendering, its caption and the card's controls.
function previewsOf(section) {
  return section.locator('li.card').evaluateAll((cards) => cards.map((card) => {
    const image = card.querySelector('[data-preview] img');
    const box = card.querySelector('[data-preview]').getBoundingClientRect();
    const drawn = image.getBoundingClientRect();
    const download = card.querySelector('a[data-download]').getBoundingClientRect();
    return {
      side: Number(image.dataset.width), box: [box.width, box.height],
      drawn: [drawn.width, drawn.height], rendering: getComputedStyle(image).imageRendering,
      caption: card.querySelector('.size').textContent,
      depthLines: card.querySelector('[data-text=depth]').getClientRects().length,
      controls: card.querySelectorAll('a, button').length,
      download: [download.width, download.height],
    };
  }));
}

function checkPreviews(previews, label) {
  assert.deepEqual(previews.map((preview) => preview.side), [...kShown.keys()], label);
  for (const preview of previews) {
    const [shownAt, rendering] = kShown.get(preview.side);
    assert.deepEqual(preview.box, [128, 128], `${label}: one box for every preview`);
    assert.deepEqual(preview.drawn, [shownAt, shownAt], `${label}: ${preview.side} px shown at ${shownAt}`);
    assert.equal(preview.rendering, rendering, `${label}: ${preview.side} px drawn ${rendering}`);
    assert.ok(preview.caption.includes(`${preview.side} × ${preview.side}`), preview.caption);
    assert.equal(preview.depthLines, 1, `${label}: "32-bit" stays on one line`);
    assert.equal(preview.controls, 1, `${label}: one control per card`);
  }
}

test('previews follow one rule with and without script, and each card\'s one control is a ' +
     'finger\'s size on a phone', async () => {
  for (const javaScriptEnabled of [true, false]) {
    const {context, page, problems} = await openPage({javaScriptEnabled, viewport: kPhone});
    const label = javaScriptEnabled ? 'script' : 'no script';
    try {
      await page.goto(service.url + '/');
      if (javaScriptEnabled) {
        await dropFiles(page, [kPreviewIcon]);
      } else {
        await page.setInputFiles('#files', [{name: kPreviewIcon.name, mimeType: 'image/x-icon',
                                             buffer: kPreviewIcon.bytes}]);
        await Promise.all([page.waitForURL(/\/convert/), page.click('#convert')]);
      }
      await waitForResults(page, 1);
      const previews = await previewsOf(fileArticle(page, kPreviewIcon.name));
      checkPreviews(previews, label);
      for (const preview of previews) {
        assert.ok(preview.download[0] >= 44 && preview.download[1] >= 44,
                  `${label}: the download control is ${preview.download} px`);
      }
      if (javaScriptEnabled) await screenshotOf(fileArticle(page, kPreviewIcon.name), 'previews-phone.png');
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  }
});

test('"download all" holds a folder per file, the summary counts, sections collapse and ' +
     '"clear" empties the page', async () => {
  const {context, page, problems} = await openPage();
  try {
    await page.goto(service.url + '/');
    const limits = page.locator('[data-limits]');
    assert.match(await limits.textContent(), /2 MiB per file/);
    // A drag over the page: other words and a solid outline, undone when it leaves.
    const words = () => page.locator('#drop .drop-text').textContent();
    const idle = await words();
    await page.dispatchEvent('#drop', 'dragover', {dataTransfer: await page.evaluateHandle(() => new DataTransfer())});
    assert.equal(await words(), 'Drop the files to convert them');
    assert.equal(await page.locator('#drop').evaluate((zone) => getComputedStyle(zone).outlineStyle), 'solid');
    await screenshotOf(page.locator('#upload'), 'drag-over.png');
    await page.dispatchEvent('#drop', 'dragleave', {relatedTarget: null});
    await page.evaluate(() => document.dispatchEvent(new DragEvent('dragleave', {relatedTarget: null})));
    assert.equal(await words(), idle);
    const files = [kIcons[0], kIcons[3], kNotIcon];
    await dropFiles(page, files);
    await waitForResults(page, files.length);
    const summary = page.locator('[data-summary]');
    const cards = new Map();
    for (const icon of files.slice(0, 2)) cards.set(icon.name, await cardsOf(fileArticle(page, icon.name)));
    const images = [...cards.values()].reduce((sum, list) => sum + list.length, 0);
    assert.deepEqual(await summary.evaluate((line) => ({...line.dataset})),
                     {summary: '', text: 'summary', files: '3', images: String(images), failures: '1'});

    const [download] = await Promise.all([page.waitForEvent('download'),
                                          page.click('a[data-download-all]')]);
    const archivePath = path.join(scratch, 'all.zip');
    await download.saveAs(archivePath);
    const entries = unzipTree(archivePath);
    const expected = [...cards].flatMap(([name, list]) => list.map((card) => [`${name}/${card.downloadName}`, card]));
    assert.deepEqual([...entries.keys()].sort(), expected.map(([key]) => key).sort());
    for (const [key, card] of expected) {
      assert.ok(entries.get(key).equals(await served(card.source)), `${key} is the served PNG`);
    }
    await screenshotOf(page.locator('#results'), 'results-summary.png');

    const first = fileArticle(page, kIcons[0].name);
    await first.locator('summary').click();
    assert.equal(await first.locator('details').evaluate((details) => details.open), false);
    assert.equal(await first.locator('li.card').first().isVisible(), false, 'collapsed');
    await screenshotOf(page.locator('#results'), 'collapsed.png');

    await page.click('button[data-clear]');
    assert.equal(await page.locator('section.file').count(), 0);
    assert.equal(await summary.count(), 0);
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('a file\'s upload shows its progress, then "converting", and can be cancelled', async () => {
  const {context, page, problems} = await openPage();
  try {
    await page.goto(service.url + '/');
    // A slow link: about 8 s for this file, so the bar is seen part way.
    const cdp = await context.newCDPSession(page);
    await cdp.send('Network.emulateNetworkConditions', {
      offline: false, latency: 0, downloadThroughput: -1, uploadThroughput: 200 * 1024});
    const slow = {name: 'slow.ico', bytes: Buffer.alloc(1600 * 1024, 7)};
    await dropFiles(page, [slow]);
    const section = fileArticle(page, slow.name);
    await page.waitForFunction((name) => {
      const bar = document.querySelector(`section[data-file="${name}"] progress`);
      return bar && bar.hasAttribute('value') && bar.value > 0 && bar.value < 100;
    }, slow.name, {timeout: 15000});
    await screenshotOf(section, 'uploading.png');
    await section.locator('button[data-cancel]').click();
    await section.getByRole('alert').waitFor({timeout: 5000});
    assert.equal(await section.getByRole('alert').getAttribute('data-text'), 'cancelled');
    assert.equal(await section.locator('progress').count(), 0);
    // Sent, and the reply slow to come: the bar turns into "converting".
    await cdp.send('Network.emulateNetworkConditions', {
      offline: false, latency: 2000, downloadThroughput: -1, uploadThroughput: -1});
    await dropFiles(page, [kIcons[1]]);
    const converting = fileArticle(page, kIcons[1].name);
    await converting.locator('[data-text=converting]').waitFor({timeout: 5000});
    assert.equal(await converting.locator('progress').evaluate((bar) => bar.hasAttribute('value')), false);
    await waitForResults(page, 2);
    await checkIconArticle(page, kIcons[1]);
    assert.deepEqual(problems.filter((problem) => !/ERR_ABORTED|aborted/i.test(problem)), []);
  } finally {
    await context.close();
  }
});

test('without script a post over 2 MiB converts each file but the oversized one, and answers ' +
     'in Chinese, errors included', async () => {
  const {context, page, problems} = await openPage({javaScriptEnabled: false, locale: 'zh-CN'});
  try {
    await page.goto(service.url + '/');
    const oversized = {name: 'huge.ico', bytes: Buffer.alloc(2560 * 1024, 1)};
    const chosen = [...kIcons, oversized].map(
        ({name, bytes}) => ({name, mimeType: 'application/octet-stream', buffer: bytes}));
    await page.setInputFiles('#files', chosen);
    await Promise.all([page.waitForURL(/\/convert/), page.click('#convert')]);
    await waitForResults(page, kIcons.length + 1);
    assert.equal(await page.locator('html').getAttribute('lang'), 'zh');
    for (const icon of kIcons) await checkIconArticle(page, icon);
    const refused = fileArticle(page, oversized.name).getByRole('alert');
    assert.equal(await refused.getAttribute('data-text'), 'error_too_large');
    assert.equal(await refused.textContent(), '文件超过了每个文件 2 MiB 的上限。');
    assert.match(await page.locator('[data-summary]').textContent(), /失败：1/);
    await screenshotOf(fileArticle(page, oversized.name), 'no-script-limit.png');

    // Nothing chosen: the answer is the page again, its alert in Chinese.
    await page.goto(service.url + '/?lang=zh');
    await Promise.all([page.waitForURL(/\/convert/), page.click('#convert')]);
    assert.equal(await page.getByRole('alert').textContent(), '请至少选择一个文件。');
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('an icon made from a PNG and a JPEG holds the four sizes ticked, as the service reads it',
     async () => {
  const {context, page, problems} = await openPage();
  try {
    await page.goto(service.url + '/');
    // The pictures drawn by the browser itself: a 300 px PNG with alpha, a 40 px JPEG.
    const pictures = await page.evaluate(async () => {
      const draw = async (side, type) => {
        const canvas = new OffscreenCanvas(side, side);
        const context2d = canvas.getContext('2d');
        context2d.fillStyle = '#0b57d0';
        context2d.beginPath();
        context2d.arc(side / 2, side / 2, side / 2.5, 0, 2 * Math.PI);
        context2d.fill();
        const bytes = new Uint8Array(await (await canvas.convertToBlob({type})).arrayBuffer());
        return btoa(String.fromCharCode(...bytes));
      };
      return {png: await draw(300, 'image/png'), jpeg: await draw(40, 'image/jpeg')};
    });
    await page.setInputFiles('form[data-make-icon] input[type=file][name=images]', [
      {name: 'logo.png', mimeType: 'image/png', buffer: Buffer.from(pictures.png, 'base64')},
      {name: 'small.jpg', mimeType: 'image/jpeg', buffer: Buffer.from(pictures.jpeg, 'base64')},
    ]);
    const ticked = await page.locator('input[name=sizes]:checked').evaluateAll(
        (boxes) => boxes.map((box) => Number(box.value)));
    assert.deepEqual(ticked, [16, 32, 48, 256]);
    await page.click('form[data-make-icon] button[type=submit]');
    await page.locator('a[data-ico-download]').waitFor({timeout: 15000});
    await waitForResults(page, 1, '#made');
    const shown = await page.locator('#made img').evaluateAll(
        (images) => images.map((image) => Number(image.dataset.width)));
    assert.deepEqual(shown, ticked, 'the service\'s decoder reads the sizes ticked');

    const [download] = await Promise.all([page.waitForEvent('download'),
                                          page.click('a[data-ico-download]')]);
    assert.equal(download.suggestedFilename(), 'logo.ico');
    const icoPath = path.join(scratch, 'logo.ico');
    await download.saveAs(icoPath);
    const readBack = await uploadDirectly({name: 'logo.ico', bytes: readFileSync(icoPath)});
    assert.deepEqual(readBack.map(({width}) => Number(width)), ticked);
    await screenshotOf(page.locator('#make'), 'make-icon.png');
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});
