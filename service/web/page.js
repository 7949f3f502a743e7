// The converter page: uploads each chosen or dropped icon through the
// service's own upload route, one request per file, showing its upload's
// progress with a way to cancel, and shows every image it holds. It also
// makes icons from pictures through POST /ico and shows the result through
// the same upload route. Without this script the forms post to the server,
// which answers the same markup. Values from files and replies reach the
// page only as text and attributes, never as markup.
'use strict';

(() => {
  const kJobId = /^[0-9a-f]{32}$/;
  const kNumber = /^[0-9]{1,9}$/;
  // The one preview rule, the same as the server's page_renderer.
  const kPreviewBox = 128;
  const kSmallestPreview = 16;

  const texts = readTexts();
  let language = initialLanguage();
  const limits = document.querySelector('[data-limits]');
  const maxFileBytes = Number(limits?.dataset.maxBytes) || Infinity;
  const maxProgramBytes = Number(limits?.dataset.maxProgramBytes) || maxFileBytes;
  const running = new Set();  // the requests still in flight, for "clear"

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
    for (const input of document.querySelectorAll('input[type=hidden][name=lang]')) {
      input.value = wanted;
    }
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

  // Real size from 16 to 128 CSS px; smaller ones enlarged by the smallest
  // whole factor that reaches 16, larger ones scaled down to fit 128.
  function previewSize(width, height) {
    const side = Math.max(width, height, 1);
    if (side < kSmallestPreview) {
      const factor = Math.ceil(kSmallestPreview / side);
      return {width: width * factor, height: height * factor, factor, percent: 100};
    }
    if (side <= kPreviewBox) return {width, height, factor: 1, percent: 100};
    const shrunk = (length) => Math.max(1, Math.floor((length * kPreviewBox + side / 2) / side));
    return {width: shrunk(width), height: shrunk(height), factor: 1,
            percent: Math.max(1, Math.floor(kPreviewBox * 100 / side))};
  }

  function previewClass(shown) {
    if (shown.factor > 1) return 'crisp';
    return shown.percent < 100 ? 'smooth' : 'real';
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
    const shown = previewSize(Number(image.width), Number(image.height));
    const values = {name: fileName, width: image.width, height: image.height,
                    bitDepth: image.bit_depth};
    // data-width, data-height, data-bit-depth: the image's own size, not the
    // shown one, for tools and tests.
    const preview = element('img', {src: source, width: shown.width, height: shown.height,
                                    className: previewClass(shown), dataset: {alt: 'alt', ...values}});
    const card = [
      element('div', {className: 'preview', dataset: {preview: ''}}, [preview]),
      element('p', {className: 'size'}, [
        element('span', {dataset: {text: 'dimensions', ...values}}), ' ',
        element('span', {dataset: {text: 'depth', ...values}}),
      ]),
    ];
    if (shown.factor > 1) {
      card.push(element('p', {className: 'shown',
                              dataset: {text: 'shown_larger', factor: String(shown.factor)}}));
    } else if (shown.percent < 100) {
      card.push(element('p', {className: 'shown',
                              dataset: {text: 'shown_smaller', percent: String(shown.percent)}}));
    }
    card.push(element('a', {className: 'download', href: source, download: downloadName,
                            title: downloadName, dataset: {download: '', text: 'download'}}));
    const item = element('li', {className: 'card'}, card);
    // A preview that does not load: the card says why, as a file's alert does
    // (an image cut off by the upload's share of the service answers 422).
    preview.addEventListener('error', async () => {
      let status = 0;
      try {
        status = (await fetch(source, {cache: 'no-store'})).status;
      } catch {
        // The network failed: said as such below.
      }
      const key = status === 422 ? 'error_image_cut_off' : 'error_image';
      item.append(element('p', {className: 'error', role: 'alert',
                                dataset: {text: key, status: String(status)}}));
    }, {once: true});
    return item;
  }

  // A file's section, open, with its name as the summary's heading.
  function fileSection(name) {
    const summary = element('summary', {}, [element('h2', {textContent: name})]);
    const details = element('details', {open: true}, [summary]);
    // Busy from the start: the file is read before its upload begins, and a
    // section that looks finished then would be counted as done.
    const section = element('section', {className: 'file', dataset: {file: name, busy: ''}}, [details]);
    return {section, summary, details};
  }

  function showImages(place, fileName, job) {
    place.section.dataset.job = job.jobid;
    place.summary.append(element('span', {className: 'count',
                                          dataset: {text: 'count', images: String(job.icons.length)}}));
    const zipLink = element('a', {
      className: 'zip', download: fileName + '.zip',
      href: '/zip?j=' + job.jobid + '&name=' + encodeURIComponent(fileName),
      dataset: {text: 'download_file'},
    });
    place.details.append(element('p', {className: 'file-actions'}, [zipLink]));
    // A program's images come by resource group, a cursor's by frame: each
    // run of one group under its caption, in the order listed.
    const names = downloadNames(fileName, job.icons);
    let cards = null;
    job.icons.forEach((image, position) => {
      if (!cards || (image.group ?? '') !== cards.dataset.group) {
        cards = element('ul', {className: 'cards', dataset: {group: image.group ?? ''}});
        if (image.group) place.details.append(element('h3', {className: 'group', textContent: image.group}));
        place.details.append(cards);
      }
      cards.append(imageCard(fileName, job.jobid, image, names[position]));
    });
  }

  function showError(place, key, values = {}) {
    place.details.append(element('p', {className: 'error', role: 'alert',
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

  function refusalKey(status) {
    if (status === 413) return 'error_too_large';
    if (status === 503) return 'error_busy';
    return 'error_status';
  }

  // Sends `body` to the upload route, showing the upload's progress and a
  // cancel control in `place` until the reply is in. Resolves to the reply
  // as {status, text}, or to {failed: 'network' | 'cancelled'}.
  function upload(body, place) {
    const progress = element('progress', {max: 100, value: 0});
    const status = element('span', {dataset: {text: 'uploading'}});
    const cancel = element('button', {type: 'button', className: 'secondary',
                                      dataset: {cancel: '', text: 'cancel'}});
    const line = element('p', {className: 'status'}, [progress, ' ', status, ' ', cancel]);
    place.details.append(line);
    return new Promise((resolve) => {
      const request = new XMLHttpRequest();
      const finish = (result) => {
        running.delete(request);
        line.remove();
        resolve(result);
      };
      request.upload.addEventListener('progress', (event) => {
        if (event.lengthComputable) progress.value = Math.round(100 * event.loaded / event.total);
      });
      // The bytes are sent; the service decodes them now.
      request.upload.addEventListener('load', () => {
        progress.removeAttribute('value');
        status.dataset.text = 'converting';
        applyTexts(status);
      });
      request.addEventListener('load', () => finish({status: request.status, text: request.responseText}));
      request.addEventListener('error', () => finish({failed: 'network'}));
      request.addEventListener('abort', () => finish({failed: 'cancelled'}));
      cancel.addEventListener('click', () => request.abort());
      request.open('POST', '/cgi-bin/upload.pl');
      running.add(request);
      request.send(body);
    });
  }

  // Uploads `file` (a File or Blob named `name`) into its section; the job
  // shown, or nothing when it failed (its alert shown instead).
  async function convertInto(place, file, name) {
    try {
      return await convertFileInto(place, file, name);
    } finally {
      delete place.section.dataset.busy;
    }
  }

  async function convertFileInto(place, file, name) {
    // Programs (they begin with "MZ") are larger than icons: they have a cap of their own.
    const head = new Uint8Array(await file.slice(0, 2).arrayBuffer());
    const program = head[0] === 0x4D && head[1] === 0x5A;
    if (file.size > (program ? maxProgramBytes : maxFileBytes)) {
      showError(place, 'error_too_large', {limit: limits.dataset.limit});
      return null;
    }
    const form = new FormData();
    form.append('files[]', file, name);
    const reply = await upload(form, place);
    if (reply.failed === 'cancelled') return showError(place, 'cancelled'), null;
    if (reply.failed) return showError(place, 'error_network'), null;
    if (reply.status !== 200) {
      showError(place, refusalKey(reply.status),
                {status: String(reply.status), limit: limits?.dataset.limit ?? ''});
      return null;
    }
    let job = null;
    try {
      job = readJob(JSON.parse(reply.text));
    } catch {
      job = null;
    }
    if (!job) return showError(place, 'error_reply'), null;
    if (job.icons.length === 0) return showError(place, 'error_not_icon'), null;
    showImages(place, name, job);
    return job;
  }

  const results = document.getElementById('results');

  // The line above the results: counts, the archive of every converted file
  // and "clear"; made from the sections themselves, so it is always true.
  function updateBar() {
    const sections = Array.from(results.querySelectorAll('section.file'));
    let bar = results.querySelector('.results-bar');
    if (sections.length === 0) return bar?.remove();
    const done = sections.filter((section) => !('busy' in section.dataset));
    const failures = done.filter((section) => section.querySelector('[role=alert]')).length;
    const images = results.querySelectorAll('section.file .card').length;
    const converted = sections.filter((section) => section.dataset.job);
    const archive = '/zip/all?' + converted.map(
        (section) => 'j=' + section.dataset.job + '&name=' + encodeURIComponent(section.dataset.file)).join('&');
    const clear = element('button', {type: 'submit', className: 'secondary',
                                     dataset: {clear: '', text: 'clear'}});
    const parts = [element('p', {className: 'summary', dataset: {
      summary: '', text: 'summary', files: String(sections.length), images: String(images),
      failures: String(failures)}})];
    if (converted.length > 0) {
      parts.push(element('a', {className: 'button', href: archive, download: 'icons.zip',
                               dataset: {downloadAll: '', text: 'download_everything'}}));
    }
    parts.push(element('form', {className: 'clear', method: 'get', action: '/'}, [
      element('input', {type: 'hidden', name: 'lang', value: language}), clear]));
    const fresh = element('div', {className: 'results-bar'}, parts);
    if (bar) bar.replaceWith(fresh);
    else results.prepend(fresh);
  }

  function clearResults() {
    for (const request of running) request.abort();
    for (const section of results.querySelectorAll('section.file, .error')) section.remove();
    results.querySelector('.results-bar')?.remove();
  }

  // Each file gets its place at once, in the order given; one that fails
  // does not hold up the others.
  function convertFiles(files) {
    return Promise.all(Array.from(files, async (file) => {
      const place = fileSection(file.name);
      results.append(place.section);
      updateBar();
      await convertInto(place, file, file.name);
      updateBar();
    }));
  }

  // The icon maker: the pictures chosen or dropped, the sizes ticked.
  const maker = document.querySelector('form[data-make-icon]');
  const pictureInput = maker.querySelector('input[name=images]');
  const made = document.getElementById('made');
  let pictures = [];
  let madeUrl = null;

  function icoName(pictureName) {
    const stem = pictureName.replace(/^.*[\\/]/, '').replace(/\.[^.]*$/, '');
    return (stem || 'icon') + '.ico';
  }

  async function makeIcon() {
    made.replaceChildren();
    const sizes = Array.from(maker.querySelectorAll('input[name=sizes]:checked'),
                             (box) => box.value);
    const alertOf = (key, values = {}) => element('p', {className: 'error', role: 'alert',
                                                         dataset: {text: key, ...values}});
    if (pictures.length === 0) return made.append(alertOf('make_no_pictures'));
    if (sizes.length === 0) return made.append(alertOf('make_no_sizes'));
    const form = new FormData();
    for (const picture of pictures) form.append('images', picture, picture.name);
    for (const size of sizes) form.append('sizes', size);
    const status = element('p', {className: 'status', dataset: {text: 'making'}});
    made.append(status);
    let reply;
    try {
      reply = await fetch('/ico', {method: 'POST', body: form});
    } catch {
      status.remove();
      return made.append(alertOf('error_network'));
    }
    status.remove();
    if (!reply.ok) {
      const reason = (await reply.text()).trim();
      return made.append(alertOf('make_refused', {reason}));
    }
    const icon = await reply.blob();
    const name = icoName(pictures[0].name);
    if (madeUrl) URL.revokeObjectURL(madeUrl);
    madeUrl = URL.createObjectURL(icon);
    made.append(element('p', {}, [element('a', {
      className: 'button', href: madeUrl, download: name,
      dataset: {icoDownload: '', text: 'download_ico', name},
    })]));
    // What the service's own decoder reads from it, shown like any icon.
    const place = fileSection(name);
    made.append(place.section);
    await convertInto(place, icon, name);
  }

  function choosePictures(files) {
    pictures = Array.from(files);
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
    results.addEventListener('submit', (event) => {
      if (!event.target.matches('form.clear')) return;
      event.preventDefault();
      clearResults();
    });
    pictureInput.addEventListener('change', () => choosePictures(pictureInput.files));
    maker.addEventListener('submit', (event) => {
      event.preventDefault();
      makeIcon();
    });

    // Files may be dropped anywhere on the page: a near miss must not make
    // the browser leave the page to open the file. Over the icon maker they
    // are its pictures; anywhere else they are icons to convert.
    const zones = [document.getElementById('drop'), document.getElementById('make-drop')];
    const zoneFor = (target) => (target?.closest?.('#make') ? zones[1] : zones[0]);
    const texts = new Map(zones.map((zone) => [zone, zone.querySelector('.drop-text')]));
    const idleTexts = new Map(zones.map((zone) => [zone, texts.get(zone).dataset.text]));
    const show = (active) => {
      for (const zone of zones) {
        const dragging = zone === active;
        zone.classList.toggle('dragging', dragging);
        const label = texts.get(zone);
        label.dataset.text = dragging ? 'drop_now' : idleTexts.get(zone);
        applyTexts(label);
      }
    };
    document.addEventListener('dragover', (event) => {
      event.preventDefault();
      show(zoneFor(event.target));
    });
    document.addEventListener('dragleave', (event) => {
      if (event.relatedTarget === null) show(null);
    });
    document.addEventListener('drop', (event) => {
      event.preventDefault();
      const zone = zoneFor(event.target);
      show(null);
      const files = event.dataTransfer?.files;
      if (!files?.length) return;
      if (zone === zones[1]) choosePictures(files);
      else convertFiles(files);
    });
  }

  start();
})();
