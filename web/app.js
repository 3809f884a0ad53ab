// The page: opens files, fills the gallery, shows one picture and saves it. Every rule of the
// format (decoding, colour widening, storage choice, PNG coding) runs in the wasm module; this
// file only moves bytes and draws what the module hands back.
'use strict';

(() => {
  const PNG_SIGNATURE = [137, 80, 78, 71, 13, 10, 26, 10];
  const THUMBNAIL_SIDE = 96;
  const READ_BATCH = 128;  // files read at once: reading is most of the time a gallery takes
  const NOT_AN_IMAGE = 'not an image this browser decodes';

  const $ = (id) => document.getElementById(id);
  // What the module tells of the library once it is loaded: how much of each kind of file to read
  // (all that a load of a .ART file consumes; a byte more than the PNG decoder takes, to tell a
  // longer one), the storage mode of each kind of .ART save, and its words for a file that cannot
  // be read and for memory running out.
  const library = {};
  const state = {
    module: null,
    items: [],          // every file opened: {path, file, mask, reference, quantize, fileSize, message, element}
    current: null,      // the picture shown: {item, handle, picture}
    choosing: null,     // the item last chosen, while its file is read
    zoom: 1,
    showMask: false,
    cursor: null,       // the pixel under the keyboard cursor: {x, y}
    lastSaved: null,    // {name, bytes}
    timings: {},
  };

  // ---- The wasm module ----

  function withBytes(bytes, use) {
    const M = state.module;
    const pointer = M._malloc(Math.max(1, bytes.length));
    if (pointer === 0) throw new Error('out of memory');
    M.HEAPU8.set(bytes, pointer);
    try {
      return use(pointer, bytes.length);
    } finally {
      M._free(pointer);
    }
  }

  function copyOut(pointer, length) {
    return state.module.HEAPU8.slice(pointer, pointer + length);
  }

  function text(pointer) { return state.module.UTF8ToString(pointer); }

  // Like withBytes for several arrays at once, each passed as (pointer, length); a missing one as (0, 0).
  function withAllBytes(arrays, use, pointers = []) {
    if (pointers.length === 2 * arrays.length) return use(...pointers);
    const bytes = arrays[pointers.length / 2];
    if (!bytes) return withAllBytes(arrays, use, [...pointers, 0, 0]);
    return withBytes(bytes, (pointer, length) => withAllBytes(arrays, use, [...pointers, pointer, length]));
  }

  // Opens an item from the bytes read of it (readBytes); the module keeps none of them.
  function openHandle(item, read) {
    const M = state.module;
    if (read.kind === 'image') {
      const dither = new TextEncoder().encode(item.quantize.dither + '\0');
      return withAllBytes([read.rgba, dither], (rgba, rgbaSize, word) =>
        M._web_open_rgba(rgba, read.width, read.height, item.quantize.colours, word));
    }
    if (read.kind === 'png') {
      const reference = item.reference;
      const arrays = [read.bytes, read.mask, read.reference,
                      reference && new TextEncoder().encode(reference.name + '\0')];
      return withAllBytes(arrays, (png, pngSize, mask, maskSize, art, artSize, name, nameSize) =>
        M._web_open_png(png, pngSize, mask, maskSize, art, artSize, name));
    }
    return withBytes(read.bytes, (art, size) => M._web_open_art(art, size, item.fileSize));
  }

  // What the page shows of an opened file, copied out of wasm memory.
  function readPicture(handle) {
    const M = state.module;
    if (!M._web_opened(handle)) return {refused: text(M._web_message(handle))};
    const width = M._web_width(handle);
    const height = M._web_height(handle);
    const count = width > 0 && height > 0 ? width * height : 0;
    return {
      width, height, count,
      rgba: copyOut(M._web_rgba(handle), 4 * count),
      pixels: copyOut(M._web_pixels(handle), count),
      mask: copyOut(M._web_mask(handle), count),
      palette: copyOut(M._web_palette(handle), 768),
      widenedPalette: copyOut(M._web_widened_palette(handle), 768),
      description: text(M._web_description(handle)),
    };
  }

  // ---- Reading files ----

  function isPng(bytes) {
    return bytes.length >= 8 && PNG_SIGNATURE.every((value, i) => bytes[i] === value);
  }

  async function readStart(file, length) {
    return new Uint8Array(await file.slice(0, length).arrayBuffer());
  }

  // The bytes the module opens an item from, read afresh each time it is opened, so that the page
  // holds a file's bytes only while it opens: a .ART file's first bytes, as many as a load
  // consumes, or a PNG's with its mask's and its palette file's.
  async function readBytes(item) {
    if (item.quantize) return decodeImage(item.file);
    const bytes = await readStart(item.file, library.artFileBytes);
    if (!isPng(bytes)) return {kind: 'art', bytes};
    return {
      kind: 'png',
      bytes: item.file.size > bytes.length ? await readStart(item.file, library.pngFileBytes) : bytes,
      mask: item.mask && await readStart(item.mask.file, library.pngFileBytes),
      reference: item.reference && await readStart(item.reference.file, library.artFileBytes),
    };
  }

  // The pixels of any image the browser decodes, as RGBA without colour management, or why not.
  // One image at a time, so that a folder of photos is never held at once.
  let decoding = Promise.resolve();
  function decodeImage(file) {
    const decoded = decoding.then(async () => {
      await readStart(file, 1);  // throws, as readBytes does, for a file that cannot be read
      let bitmap;
      try {
        bitmap = await createImageBitmap(file, {premultiplyAlpha: 'none', colorSpaceConversion: 'none'});
      } catch (error) {
        return {kind: 'refused', message: NOT_AN_IMAGE};
      }
      const {width, height} = bitmap;
      const tooLarge = text(state.module._web_quantize_size_problem(width, height));
      if (tooLarge !== '') {
        bitmap.close();
        return {kind: 'refused', message: tooLarge};
      }
      const context = new OffscreenCanvas(width, height).getContext('2d', {willReadFrequently: true});
      context.drawImage(bitmap, 0, 0);
      bitmap.close();
      return {kind: 'image', width, height, rgba: new Uint8Array(context.getImageData(0, 0, width, height).data.buffer)};
    });
    decoding = decoded.catch(() => {});
    return decoded;
  }

  // Opens an item for its gallery entry; what it keeps is its thumbnail, or why it was refused.
  async function openForGallery(item) {
    let read;
    try {
      item.fileSize = item.file.size;
      read = await readBytes(item);
    } catch (error) {
      item.message = library.fileMissing;
      return null;
    }
    if (read.kind === 'refused') {
      item.message = read.message;
      return null;
    }
    const handle = openHandle(item, read);
    if (handle === 0) {
      item.message = library.outOfMemory;
      return null;
    }
    const picture = readPicture(handle);
    state.module._web_close(handle);
    if (picture.refused !== undefined) item.message = picture.refused;
    return picture;
  }

  // NAME.mask.png beside NAME.png is NAME.png's mask, as artkit frompng --mask takes it.
  function pairMasks(entries) {
    const byPath = new Map(entries.map((entry) => [entry.path.toLowerCase(), entry]));
    const masks = new Set();
    for (const entry of entries) {
      const match = /^(.*)\.mask\.png$/i.exec(entry.path);
      const picture = match && byPath.get((match[1] + '.png').toLowerCase());
      if (picture && picture !== entry) {
        picture.mask = {file: entry.file};
        masks.add(entry);
      }
    }
    return entries.filter((entry) => !masks.has(entry));
  }

  // NAME.art opened together with NAME.png gives NAME.png its palette, as artkit frompng
  // --palette NAME.art takes it, so that a picture edited in another program comes home with its
  // own indexes; the .ART file stays in the gallery too.
  function pairReferences(entries) {
    const arts = new Map();
    for (const entry of entries) {
      if (/\.art$/i.test(entry.path)) arts.set(entry.path.toLowerCase(), entry);
    }
    for (const entry of entries) {
      const match = /^(.*)\.png$/i.exec(entry.path);
      const art = match && arts.get((match[1] + '.art').toLowerCase());
      if (art) entry.reference = {file: art.file, name: art.path};
    }
    return entries;
  }

  async function openFiles(entries) {
    if (entries.length === 0) return;
    const started = performance.now();
    entries.sort((a, b) => a.path.localeCompare(b.path, undefined, {numeric: true}));
    const quantize = newPictureOptions();
    const paired = quantize ? entries : pairReferences(pairMasks(entries));
    const items = paired.map((entry) => ({...entry, message: null,
                                          quantize: quantize && !/\.art$/i.test(entry.path) ? quantize : null}));
    $('gallery-section').hidden = false;
    setStatus(`Opening ${items.length} file${items.length === 1 ? '' : 's'}…`);
    const firstNew = state.items.length;
    for (const item of items) {
      item.index = state.items.length;
      state.items.push(item);
      item.element = galleryEntry(item);
    }
    for (let start = 0; start < items.length; start += READ_BATCH) {
      const batch = items.slice(start, start + READ_BATCH);
      await Promise.all(batch.map(async (item) => showInGallery(item, await openForGallery(item))));
      setStatus(`Opening ${items.length} files… ${Math.min(start + READ_BATCH, items.length)} done.`);
    }
    const refused = items.filter((item) => item.message !== null).length;
    const gallery = {files: items.length, ms: performance.now() - started};
    setStatus(`${items.length} file${items.length === 1 ? '' : 's'} opened: ${items.length - refused} shown, ` +
              `${refused} refused.`, false);
    if (state.current === null) {
      const first = state.items.slice(firstNew).find((item) => item.message === null);
      if (first) await select(first.index);
    }
    state.timings.gallery = gallery;  // set once the first picture is shown, for what waits on it
  }

  // With "new pictures" chosen, every file but .ART files is an image that gets a palette of its
  // own, made with the colours and dithering chosen when it was opened; null otherwise.
  function newPictureOptions() {
    if (!$('new-pictures').checked) return null;
    const colours = Math.round(Number($('colours').value));
    return {colours: Math.min(256, Math.max(2, Number.isFinite(colours) ? colours : 256)), dither: $('dither').value};
  }

  // ---- The gallery ----

  function galleryEntry(item) {
    const li = document.createElement('li');
    li.dataset.index = item.index;
    $('gallery').append(li);
    return li;
  }

  function showInGallery(item, picture) {
    const li = item.element;
    if (item.message !== null) {
      li.className = 'refused';
      li.innerHTML = '<div><span class="name"></span><span class="message"></span></div>';
      li.querySelector('.name').textContent = item.path;
      li.querySelector('.message').textContent = item.message;
      return;
    }
    const button = document.createElement('button');
    button.type = 'button';
    button.className = 'thumb';
    button.setAttribute('aria-label', `${item.path}, ${picture.width} by ${picture.height}`);
    const canvas = document.createElement('canvas');
    drawThumbnail(canvas, picture);
    const name = document.createElement('span');
    name.className = 'name';
    name.textContent = item.path;
    button.append(canvas, name);
    button.addEventListener('click', () => select(item.index));
    li.append(button);
  }

  // A scratch canvas the size of the picture, which thumbnails are scaled from.
  const scratch = document.createElement('canvas');

  function drawThumbnail(canvas, picture) {
    if (picture.count === 0) {
      canvas.width = canvas.height = 1;
      return;
    }
    const scale = Math.min(1, THUMBNAIL_SIDE / picture.width, THUMBNAIL_SIDE / picture.height);
    canvas.width = Math.max(1, Math.round(picture.width * scale));
    canvas.height = Math.max(1, Math.round(picture.height * scale));
    if (scale === 1) {
      canvas.getContext('2d').putImageData(imageData(picture.rgba, picture.width, picture.height), 0, 0);
      return;
    }
    scratch.width = picture.width;
    scratch.height = picture.height;
    scratch.getContext('2d').putImageData(imageData(picture.rgba, picture.width, picture.height), 0, 0);
    canvas.getContext('2d').drawImage(scratch, 0, 0, canvas.width, canvas.height);
  }

  function imageData(rgba, width, height) {
    return new ImageData(new Uint8ClampedArray(rgba.buffer, rgba.byteOffset, rgba.length), width, height);
  }

  // ---- One picture ----

  async function select(index) {
    const started = performance.now();
    const item = state.items[index];
    if (!item || item.message !== null) return;
    state.choosing = item;
    let read;
    try {
      read = await readBytes(item);
    } catch (error) {
      setStatus(`${item.path}: ${library.fileMissing}`, true);
      return;
    }
    if (state.choosing !== item) return;  // another picture was chosen while this one was read
    if (read.kind === 'refused') {  // the file has changed since the gallery opened it
      setStatus(`${item.path}: ${read.message}`, true);
      return;
    }
    const handle = openHandle(item, read);
    if (handle === 0) {
      setStatus(`${item.path}: ${library.outOfMemory}`, true);
      return;
    }
    const picture = readPicture(handle);
    if (picture.refused !== undefined) {  // the file has changed since the gallery opened it
      state.module._web_close(handle);
      setStatus(`${item.path}: ${picture.refused}`, true);
      return;
    }
    if (state.current) state.module._web_close(state.current.handle);
    state.current = {item, handle, picture};
    state.cursor = null;
    for (const button of document.querySelectorAll('#gallery .thumb')) {
      button.setAttribute('aria-current', String(button.parentElement.dataset.index === String(index)));
    }
    $('viewer').hidden = false;
    $('viewer-heading').textContent = item.path;
    $('save-status').textContent = '';
    state.zoom = fittingZoom(picture);
    $('zoom').value = String(state.zoom);
    drawPicture();
    showInfo(item, picture);
    showPalette(picture);
    showReadout(null);
    const now = performance.now();
    // From the choice of files (when this follows it) and from the selection, to the picture drawn.
    state.timings.openAndDraw = {width: picture.width, height: picture.height, ms: now - started,
                                 sinceChoice: state.timings.openStarted ? now - state.timings.openStarted : null};
    state.timings.openStarted = null;
  }

  function fittingZoom(picture) {
    if (picture.count === 0) return 1;
    const room = Math.max(160, $('viewer').clientWidth - 8);
    return Math.max(1, Math.min(8, Math.floor(room / picture.width), Math.floor(640 / picture.height)));
  }

  function maskView(picture) {
    const rgba = new Uint8Array(4 * picture.count);
    for (let i = 0; i < picture.count; ++i) {
      const value = picture.mask[i] === 0 ? 0 : 255;
      rgba[4 * i] = rgba[4 * i + 1] = rgba[4 * i + 2] = value;
      rgba[4 * i + 3] = 255;
    }
    return rgba;
  }

  function drawPicture() {
    const {picture} = state.current;
    const canvas = $('picture');
    canvas.width = picture.count === 0 ? 0 : picture.width;
    canvas.height = picture.count === 0 ? 0 : picture.height;
    canvas.style.width = `${canvas.width * state.zoom}px`;
    canvas.style.height = `${canvas.height * state.zoom}px`;
    canvas.setAttribute('aria-label', `${state.current.item.path}: ${picture.width} by ${picture.height} pixels` +
                        (state.showMask ? ', mask plane (black: transparent)' : ''));
    if (picture.count === 0) return;
    const rgba = state.showMask ? maskView(picture) : picture.rgba;
    canvas.getContext('2d').putImageData(imageData(rgba, picture.width, picture.height), 0, 0);
    placeCursor();
  }

  function showInfo(item, picture) {
    const list = $('info');
    list.replaceChildren();
    const lines = [`file: ${item.path}`, ...picture.description.trim().split('\n')];
    if (item.mask) lines.push(`mask_file: ${item.mask.file.name}`);
    for (const line of lines) {
      const colon = line.indexOf(': ');
      const term = document.createElement('dt');
      const value = document.createElement('dd');
      term.textContent = line.slice(0, colon);
      value.textContent = line.slice(colon + 2);
      list.append(term, value);
    }
  }

  function hex(picture, index) {
    const c = picture.widenedPalette.subarray(3 * index, 3 * index + 3);
    return '#' + Array.from(c, (value) => value.toString(16).padStart(2, '0')).join('');
  }

  function heldColour(picture, index) {
    return Array.from(picture.palette.subarray(3 * index, 3 * index + 3)).join(', ');
  }

  function showPalette(picture) {
    const palette = $('palette');
    palette.replaceChildren();
    for (let index = 0; index < 256; ++index) {
      const swatch = document.createElement('span');
      swatch.setAttribute('role', 'listitem');
      swatch.style.background = hex(picture, index);
      swatch.title = `${index}: ${hex(picture, index)} (held as ${heldColour(picture, index)})`;
      swatch.setAttribute('aria-label', swatch.title);
      palette.append(swatch);
    }
  }

  function showReadout(point) {
    const readout = $('readout');
    const {picture} = state.current;
    for (const swatch of document.querySelectorAll('#palette .picked')) swatch.classList.remove('picked');
    if (point === null) {
      readout.textContent = picture.count === 0
        ? `${picture.width} x ${picture.height}: no pixels to show.`
        : 'Point at a pixel, or focus the picture and use the arrow keys.';
      return;
    }
    const offset = point.y * picture.width + point.x;
    const index = picture.pixels[offset];
    const mask = picture.mask[offset];
    readout.innerHTML = '<span class="swatch"></span> ';
    readout.querySelector('.swatch').style.background = hex(picture, index);
    readout.append(`x ${point.x}, y ${point.y} · index ${index} · colour ${hex(picture, index)} ` +
                   `(held as ${heldColour(picture, index)}) · mask ${mask}${mask === 0 ? ' (transparent)' : ''}`);
    $('palette').children[index].classList.add('picked');
  }

  function pointAt(event) {
    const {picture} = state.current;
    const canvas = $('picture');
    const box = canvas.getBoundingClientRect();
    const x = Math.floor((event.clientX - box.left) * picture.width / box.width);
    const y = Math.floor((event.clientY - box.top) * picture.height / box.height);
    if (x < 0 || y < 0 || x >= picture.width || y >= picture.height) return null;
    return {x, y};
  }

  function placeCursor() {
    const cursor = $('cursor');
    if (state.cursor === null) {
      cursor.hidden = true;
      return;
    }
    cursor.hidden = false;
    cursor.style.left = `${state.cursor.x * state.zoom}px`;
    cursor.style.top = `${state.cursor.y * state.zoom}px`;
    cursor.style.width = cursor.style.height = `${state.zoom}px`;
  }

  function moveCursor(event) {
    const {picture} = state.current;
    const steps = {ArrowLeft: [-1, 0], ArrowRight: [1, 0], ArrowUp: [0, -1], ArrowDown: [0, 1]};
    if (event.key === '+' || event.key === '-') {
      setZoom(state.zoom + (event.key === '+' ? 1 : -1));
      event.preventDefault();
      return;
    }
    if (!(event.key in steps) || picture.count === 0) return;
    event.preventDefault();
    const [dx, dy] = steps[event.key].map((step) => step * (event.shiftKey ? 10 : 1));
    const from = state.cursor || {x: 0, y: 0};
    state.cursor = {
      x: Math.min(picture.width - 1, Math.max(0, from.x + (state.cursor ? dx : 0))),
      y: Math.min(picture.height - 1, Math.max(0, from.y + (state.cursor ? dy : 0))),
    };
    placeCursor();
    showReadout(state.cursor);
  }

  function setZoom(zoom) {
    state.zoom = Math.min(16, Math.max(1, zoom));
    $('zoom').value = String(state.zoom);
    drawPicture();
  }

  // ---- Saving ----

  function baseName(path) {
    const name = path.split('/').pop();
    const dot = name.lastIndexOf('.');
    return dot > 0 ? name.slice(0, dot) : name;
  }

  function save(kind) {
    const M = state.module;
    const {item, handle} = state.current;
    const art = kind in library.artModes;
    const saved = art ? M._web_encode_art(handle, library.artModes[kind]) : M._web_encode_png(handle, kind === 'png-rgba' ? 1 : 0);
    const saveStatus = $('save-status');
    if (!saved) {
      saveStatus.textContent = `Not saved: ${text(M._web_message(handle))}`;
      saveStatus.className = 'failed';
      return;
    }
    const bytes = copyOut(M._web_output(handle), M._web_output_size(handle));
    const name = baseName(item.path) + (art ? '.art' : kind === 'png-rgba' ? '.rgba.png' : '.png');
    state.lastSaved = {name, kind, bytes};
    const url = URL.createObjectURL(new Blob([bytes], {type: art ? 'application/octet-stream' : 'image/png'}));
    const link = document.createElement('a');
    link.href = url;
    link.download = name;
    document.body.append(link);
    link.click();
    link.remove();
    setTimeout(() => URL.revokeObjectURL(url), 60000);
    saveStatus.textContent = `Saved ${name} (${bytes.length} bytes).`;
    saveStatus.className = '';
  }

  // ---- Opening: picker, folder picker, drag and drop ----

  function entriesOfInput(input) {
    return Array.from(input.files, (file) => ({file, path: file.webkitRelativePath || file.name}));
  }

  function fileOfEntry(entry) {
    return new Promise((resolve) => entry.file(
      (file) => resolve([{file, path: entry.fullPath.replace(/^\//, '')}]),
      () => resolve([{file: new File([], entry.name), path: entry.fullPath.replace(/^\//, ''), unreadable: true}])));
  }

  async function walkEntry(entry) {
    if (entry.isFile) return fileOfEntry(entry);
    const reader = entry.createReader();
    const found = [];
    for (;;) {
      const batch = await new Promise((resolve) => reader.readEntries(resolve, () => resolve([])));
      if (batch.length === 0) break;
      for (const child of batch) found.push(...await walkEntry(child));
    }
    return found;
  }

  async function entriesOfDrop(dataTransfer) {
    // The entries must be taken before the first await: the list empties when the event ends.
    const entries = Array.from(dataTransfer.items, (item) => item.kind === 'file' &&
                               (item.webkitGetAsEntry ? item.webkitGetAsEntry() : null) || item.getAsFile());
    const found = [];
    for (const entry of entries) {
      if (entry instanceof File) found.push({file: entry, path: entry.name});
      else if (entry) found.push(...await walkEntry(entry));
    }
    return found;
  }

  function setStatus(message, failed) {
    $('status').textContent = message;
    $('status').className = failed ? 'failed' : '';
  }

  function wire() {
    for (const id of ['open-files', 'open-folder']) {
      const input = $(id);
      input.addEventListener('change', () => {
        state.timings.openStarted = performance.now();
        openFiles(entriesOfInput(input)).finally(() => { input.value = ''; });
      });
      input.addEventListener('focus', () => input.previousElementSibling.classList.add('focused'));
      input.addEventListener('blur', () => input.previousElementSibling.classList.remove('focused'));
    }
    let depth = 0;
    document.addEventListener('dragenter', (event) => {
      event.preventDefault();
      if (++depth === 1) document.body.classList.add('dragging');
    });
    document.addEventListener('dragleave', () => {
      if (--depth === 0) document.body.classList.remove('dragging');
    });
    document.addEventListener('dragover', (event) => event.preventDefault());
    document.addEventListener('drop', (event) => {
      event.preventDefault();
      depth = 0;
      document.body.classList.remove('dragging');
      state.timings.openStarted = performance.now();
      entriesOfDrop(event.dataTransfer).then(openFiles);
    });

    const zoom = $('zoom');
    for (let value = 1; value <= 16; ++value) zoom.add(new Option(`${value}×`, String(value)));
    zoom.addEventListener('change', () => setZoom(Number(zoom.value)));
    $('show-mask').addEventListener('change', (event) => {
      state.showMask = event.target.checked;
      drawPicture();
    });
    const canvas = $('picture');
    canvas.addEventListener('mousemove', (event) => showReadout(pointAt(event)));
    canvas.addEventListener('mouseleave', () => showReadout(state.cursor));
    canvas.addEventListener('keydown', moveCursor);
    for (const button of document.querySelectorAll('[data-save]')) {
      button.addEventListener('click', () => save(button.dataset.save));
    }
  }

  // What the tests read from the page.
  window.artPage = {
    state,
    ready: false,
    select,
    base64(bytes) {
      let binary = '';
      for (let i = 0; i < bytes.length; i += 0x8000) binary += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
      return btoa(binary);
    },
    // The RGBA buffer the page draws for the picture shown, and what its canvas holds.
    shownRgba() { return this.base64(state.current.picture.rgba); },
    canvasRgba() {
      const canvas = $('picture');
      return this.base64(new Uint8Array(canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data.buffer));
    },
    // Milliseconds per open (decode, describe, colours) and per smallest-mode encode of a file.
    benchmark(base64Bytes, rounds) {
      const bytes = Uint8Array.from(atob(base64Bytes), (c) => c.charCodeAt(0));
      const item = {fileSize: bytes.length};
      const read = {kind: 'art', bytes};
      const M = state.module;
      let started = performance.now();
      for (let i = 0; i < rounds; ++i) M._web_close(openHandle(item, read));
      const open = (performance.now() - started) / rounds;
      const handle = openHandle(item, read);
      started = performance.now();
      for (let i = 0; i < rounds; ++i) M._web_encode_art(handle, library.artModes['art-smallest']);
      const encode = (performance.now() - started) / rounds;
      M._web_close(handle);
      return {open, encode};
    },
    gallery() {
      return state.items.map((item) => ({path: item.path, message: item.message}));
    },
  };

  createArtfileModule().then((module) => {
    state.module = module;
    Object.assign(library, {
      artFileBytes: module._web_art_file_bytes(),
      pngFileBytes: module._web_png_file_bytes(),
      artModes: {'art-raw': module._web_mode_raw(), 'art-packed': module._web_mode_packed(),
                 'art-smallest': module._web_mode_smallest()},
      fileMissing: text(module._web_file_missing_message()),
      outOfMemory: text(module._web_out_of_memory_message()),
    });
    wire();
    setStatus('Open .ART files or indexed PNGs.', false);
    window.artPage.ready = true;
  }, (error) => setStatus(`This browser cannot run the page: ${error}`, true));
})();
