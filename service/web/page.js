// The converter page: uploads each chosen or dropped icon through the
// service's own upload route, one request per file, and shows every image it
// holds. Without this script the form posts to the server, which answers the
// same markup. Values from files and replies reach the page only as text and
// attributes, never as markup.
'use strict';

(() => {
  const kJobId = /^[0-9a-f]{32}$/;
  const kNumber = /^[0-9]{1,9}$/;
  const kPreviewSide = 96;  // small images are zoomed up to about this
  const kMaxZoom = 4;

  const texts = readTexts();
  let language = initialLanguage();

  function readTexts() {
    const table = {};
    for (const item of document.querySelectorAll('#texts [data-key]')) {
      (table[item.lang] ??= {})[item.dataset.key] = item.textContent;
    }
    return table;
  }

  function initialLanguage() {
    const asked = new URLSearchParams(location.search).get('lang');
    if (asked in texts) return asked;
    for (const wanted of navigator.languages ?? [navigator.language]) {
      const primary = String(wanted).toLowerCase().split('-')[0];
      if (primary in texts) return primary;
    }
    return document.documentElement.lang in texts ? document.documentElement.lang : 'en';
  }

  // The text `key` in the current language, with {name} filled from `values`.
  function text(key, values = {}) {
    const template = texts[language]?.[key] ?? texts.en?.[key] ?? key;
    return template.replace(/\{(\w+)\}/g, (_, name) => values[name] ?? '');
  }

  // `root` and the elements below it that match `selector`.
  function within(root, selector) {
    const found = Array.from(root.querySelectorAll(selector));
    return root.matches?.(selector) ? [root, ...found] : found;
  }

  function applyTexts(root) {
    for (const element of within(root, '[data-text]')) {
      element.textContent = text(element.dataset.text, element.dataset);
    }
    for (const element of within(root, '[data-alt]')) {
      element.alt = text(element.dataset.alt, element.dataset);
    }
    for (const element of within(root, '[data-label]')) {
      element.setAttribute('aria-label', text(element.dataset.label, element.dataset));
    }
  }

  function setLanguage(wanted) {
    language = wanted;
    document.documentElement.lang = wanted;
    document.title = text('title');
    for (const link of document.querySelectorAll('[data-lang]')) {
      link.setAttribute('aria-current', String(link.dataset.lang === wanted));
    }
    document.getElementById('upload').action = '/convert?lang=' + wanted;
    applyTexts(document);
  }

  function element(tag, properties = {}, children = []) {
    const made = document.createElement(tag);
    for (const [name, value] of Object.entries(properties)) {
      if (name === 'dataset') Object.assign(made.dataset, value);
      else if (name in made) made[name] = value;
      else made.setAttribute(name, value);
    }
    made.append(...children);
    applyTexts(made);
    return made;
  }

  function zoomFor(side) {
    return Math.max(1, Math.min(kMaxZoom, Math.floor(kPreviewSide / Math.max(side, 1))));
  }

  // The names the client and the ZIP give: images of one size and depth
  // get -2, -3 after the first.
  function downloadNames(fileName, images) {
    const taken = new Set();
    return images.map((image) => {
      const stem = `${fileName}_${image.width}x${image.height}_${image.bit_depth}bit`;
      let name = stem + '.png';
      for (let copy = 2; taken.has(name); ++copy) name = `${stem}-${copy}.png`;
      taken.add(name);
      return name;
    });
  }

  function imageCard(fileName, jobId, image, downloadName) {
    const source = '/png.php?i=' + image.index + '&j=' + jobId;
    const zoom = zoomFor(Math.max(Number(image.width), Number(image.height)));
    const values = {name: fileName, width: image.width, height: image.height,
                    bitDepth: image.bit_depth};
    const preview = element('img', {
      src: source, width: Number(image.width) * zoom, height: Number(image.height) * zoom,
      // data-width, data-height, data-bit-depth: the image's own size, not
      // the zoomed one, for tools and tests.
      className: zoom > 1 ? 'zoomed' : '', dataset: {alt: 'alt', ...values},
    });
    const link = element('a', {href: source, download: downloadName}, [
      element('span', {dataset: {text: 'download'}}), ' ',
      element('span', {className: 'download-name', textContent: downloadName}),
    ]);
    return element('li', {className: 'card'}, [
      preview,
      element('p', {className: 'size', dataset: {text: 'size', ...values}}),
      link,
    ]);
  }

  function showImages(article, fileName, job) {
    const zipLink = element('a', {
      className: 'zip', download: fileName + '.zip',
      href: '/zip?j=' + job.jobid + '&name=' + encodeURIComponent(fileName),
      dataset: {text: 'download_all'},
    });
    article.append(element('p', {}, [zipLink]));
    // A program's images come by resource group, a cursor's by frame: each
    // run of one group under its caption, in the order listed.
    const names = downloadNames(fileName, job.icons);
    let cards = null;
    job.icons.forEach((image, position) => {
      if (!cards || (image.group ?? '') !== cards.dataset.group) {
        cards = element('ul', {className: 'cards', dataset: {group: image.group ?? ''}});
        if (image.group) article.append(element('h3', {className: 'group', textContent: image.group}));
        article.append(cards);
      }
      cards.append(imageCard(fileName, job.jobid, image, names[position]));
    });
  }

  function showError(article, key, values = {}) {
    article.append(element('p', {className: 'error', role: 'alert',
                                 dataset: {text: key, ...values}}));
  }

  // The one job of the reply, when it has the shape the page relies on.
  function readJob(reply) {
    const job = Array.isArray(reply) ? reply[0] : null;
    if (!job || typeof job.jobid !== 'string' || !kJobId.test(job.jobid) ||
        !Array.isArray(job.icons)) {
      return null;
    }
    const fields = ['index', 'width', 'height', 'bit_depth'];
    const sound = job.icons.every((image) => image && fields.every(
        (field) => typeof image[field] === 'string' && kNumber.test(image[field])));
    return sound ? job : null;
  }

  const kStatusTexts = {413: 'error_too_large', 503: 'error_busy'};

  async function convertFile(file, article) {
    const status = element('p', {className: 'status', dataset: {text: 'converting'}});
    article.append(status);
    const form = new FormData();
    form.append('files[]', file, file.name);
    try {
      let reply;
      try {
        reply = await fetch('/cgi-bin/upload.pl', {method: 'POST', body: form});
      } catch {
        return showError(article, 'error_network');
      }
      if (!reply.ok) {
        return showError(article, kStatusTexts[reply.status] ?? 'error_status',
                         {status: String(reply.status)});
      }
      let job = null;
      try {
        job = readJob(await reply.json());
      } catch {
        job = null;
      }
      if (!job) return showError(article, 'error_reply');
      if (job.icons.length === 0) return showError(article, 'error_not_icon');
      showImages(article, file.name, job);
    } finally {
      status.remove();
    }
  }

  // Each file gets its place at once, in the order given; one that fails
  // does not hold up the others.
  function convertFiles(files) {
    const results = document.getElementById('results');
    return Promise.all(Array.from(files, (file) => {
      const article = element('article', {className: 'file'},
                              [element('h2', {textContent: file.name})]);
      results.append(article);
      return convertFile(file, article);
    }));
  }

  function start() {
    document.documentElement.classList.add('scripted');
    setLanguage(language);
    for (const link of document.querySelectorAll('[data-lang]')) {
      link.addEventListener('click', (event) => {
        event.preventDefault();
        setLanguage(link.dataset.lang);
        history.replaceState(null, '', '?lang=' + link.dataset.lang);
      });
    }
    const input = document.getElementById('files');
    input.addEventListener('change', () => {
      convertFiles(input.files);
      input.value = '';
    });
    document.getElementById('upload').addEventListener('submit', (event) => {
      event.preventDefault();
      convertFiles(input.files);
    });
    const drop = document.getElementById('drop');
    // Files may be dropped anywhere on the page: a near miss must not make
    // the browser leave the page to open the file.
    document.addEventListener('dragover', (event) => {
      event.preventDefault();
      drop.classList.add('dragging');
    });
    document.addEventListener('dragleave', (event) => {
      if (event.relatedTarget === null) drop.classList.remove('dragging');
    });
    document.addEventListener('drop', (event) => {
      event.preventDefault();
      drop.classList.remove('dragging');
      if (event.dataTransfer?.files.length) convertFiles(event.dataTransfer.files);
    });
  }

  start();
})();
