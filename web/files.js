// The files the page gives the user: a download of bytes, a tape played.

// Saves data as the file name (of MIME type type) through the browser.
export function download(data, name, type) {
    if (!data) return;
    const link = document.createElement('a');
    link.href = URL.createObjectURL(new Blob([data], { type }));
    link.download = name;
    document.body.appendChild(link);
    link.click();
    link.remove();
    // (the download has its data once the click is handled)
    setTimeout(() => URL.revokeObjectURL(link.href), 0);
}

// Plays a .wav's bytes in the audio element, letting go of the tape it
// played before.
export function playWav(player, wav) {
    player.hidden = false;
    if (player.src.startsWith('blob:')) URL.revokeObjectURL(player.src);
    player.src = URL.createObjectURL(new Blob([wav], { type: 'audio/wav' }));
    player.play().catch(() => {});
}
